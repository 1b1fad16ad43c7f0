// Any payload must be refused by the "Lite" loader or give an engine whose output is
// finite whatever it is fed.

#include "FuzzSupport.h"
#include "LitePayloadWriter.h"
#include "TLiteDereverbEngine.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> wellFormed = tavrisen::LitePayload::makeDefault().write();

    // The rate configurations end the payload: a 48 kHz one is some 20,000 floats.
    const auto payload = fuzzsupport::payloadFromInput (wellFormed, 80000, data, size);

    nre::TLiteDereverbEngine engine;
    if (engine.loadModel (payload.data(), payload.size()) && engine.prepare (48000.0, 256))
        fuzzsupport::checkProcessing (engine, data, size);

    return 0;
}
