// Any payload must be refused by the "Full" loader or give an engine whose output is
// finite whatever it is fed: its per-rate data can no longer make the filters blow up.

#include "FuzzSupport.h"
#include "FullPayloadWriter.h"
#include "TFullDereverbEngine.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> wellFormed = tavrisen::writeFullPayload (tavrisen::makeDefaultFullPayload (1, { 48000 }));

    const auto payload = fuzzsupport::payloadFromInput (wellFormed, 4 * tavrisen::fullWordsPerConfiguration, data, size);

    nre::TFullDereverbEngine engine;
    if (engine.loadModel (payload.data(), payload.size()) && engine.prepare (48000.0, 256))
        fuzzsupport::checkProcessing (engine, data, size);

    return 0;
}
