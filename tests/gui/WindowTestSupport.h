#pragma once

// The message pumps and the one JUCE environment of the standalone tests serve the window tests too.
#include "../standalone/StandaloneTestSupport.h"
