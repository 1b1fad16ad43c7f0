#include "PayloadWriter.h"
