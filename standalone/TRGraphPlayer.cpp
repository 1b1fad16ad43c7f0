/*
 * Drives a graph from the device callback. audioDeviceAboutToStart records the device's rate,
 * block size and enabled channel counts, sizes the render buffer and prepares the graph;
 * audioDeviceStopped releases it and zeroes rate and size. graphPrepared pairs prepareGraph with
 * releaseGraph, so releaseResources follows only a prepare and rendering happens only while a
 * prepared graph exists. The callback cuts what the device hands over into blockSize pieces for
 * renderBlock.
 */
#include "TRGraphPlayer.h"

TRGraphPlayer::~TRGraphPlayer()
{
    // Releases a prepared graph's resources; the graph is not deleted.
    setGraph (nullptr);
}

void TRGraphPlayer::setGraph (juce::AudioProcessorGraph* graphToPlay)
{
    // Setting the same graph again neither releases nor prepares it.
    if (graphToPlay == graph)
        return;

    releaseGraph();
    graph = graphToPlay;
    prepareGraph();
}

void TRGraphPlayer::prepareGraph()
{
    // With no running device (rate 0 after audioDeviceStopped), preparation waits for
    // audioDeviceAboutToStart.
    if (graph == nullptr || sampleRate <= 0.0 || blockSize <= 0)
        return;

    // The graph's input and output nodes take their channel counts from these.
    graph->setPlayConfigDetails (numDeviceInputs, numDeviceOutputs, sampleRate, blockSize);
    graph->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    graph->prepareToPlay (sampleRate, blockSize);
    graphPrepared = true;
}

void TRGraphPlayer::releaseGraph()
{
    if (graph != nullptr && graphPrepared)
        graph->releaseResources();

    graphPrepared = false;
}

void TRGraphPlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // Released first, because prepareGraph below prepares it again with the new device's figures.
    releaseGraph();

    sampleRate = device->getCurrentSampleRate();
    blockSize = device->getCurrentBufferSizeSamples();
    numDeviceInputs = device->getActiveInputChannels().countNumberOfSetBits();
    numDeviceOutputs = device->getActiveOutputChannels().countNumberOfSetBits();

    // At least one channel and one sample, even with nothing enabled. Two inputs and six outputs
    // give six channels.
    renderBuffer.setSize (juce::jmax (1, numDeviceInputs, numDeviceOutputs), juce::jmax (1, blockSize));
    // Reserved here so that the audio thread doesn't have to grow it.
    midi.ensureSize (256);

    prepareGraph();
}

void TRGraphPlayer::audioDeviceStopped()
{
    releaseGraph();
    sampleRate = 0.0;
    blockSize = 0;
}

void TRGraphPlayer::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                      float* const* outputChannelData, int numOutputChannels,
                                                      int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // Until a graph is prepared, the device hears silence.
    if (! graphPrepared)
    {
        for (int channel = 0; channel < numOutputChannels; ++channel)
            if (auto* output = outputChannelData[channel])
                juce::FloatVectorOperations::clear (output, numSamples);
        return;
    }

    // A device that hands more samples than it announced is served in announced blocks.
    for (int start = 0; start < numSamples; start += blockSize)
        renderBlock (inputChannelData, numInputChannels, outputChannelData, numOutputChannels,
                     start, juce::jmin (blockSize, numSamples - start));
}

// startSample is the offset into the device's buffers: 1000 samples with a 512 block size render
// as 512 samples from 0 and 488 from 512.
void TRGraphPlayer::renderBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                 int startSample, int numSamples)
{
    // Within the capacity sized at the start: no allocation.
    renderBuffer.setSize (renderBuffer.getNumChannels(), numSamples, false, false, true);

    // The inputs are read before any output is written: a device may hand the same memory as both.
    const int numGraphInputs = juce::jmin (numInputs, numDeviceInputs);
    // Graph channels beyond the device's inputs are cleared so that the graph never reads stale
    // data.
    for (int channel = 0; channel < renderBuffer.getNumChannels(); ++channel)
    {
        if (channel < numGraphInputs && inputs[channel] != nullptr)
            renderBuffer.copyFrom (channel, 0, inputs[channel] + startSample, numSamples);
        else
            renderBuffer.clear (channel, 0, numSamples);
    }

    // Until the block is finished a device that reads its outputs early hears silence.
    for (int channel = 0; channel < numOutputs; ++channel)
        if (auto* output = outputs[channel])
            juce::FloatVectorOperations::clear (output + startSample, numSamples);

    // A suspended graph leaves the silence just written.
    if (graph->isSuspended())
        return;

    midi.clear();
    graph->processBlock (renderBuffer, midi);

    // Graph channel i goes to device output i; device channels beyond the graph's stay silent.
    const int numGraphOutputs = juce::jmin (numOutputs, numDeviceOutputs, renderBuffer.getNumChannels());
    for (int channel = 0; channel < numGraphOutputs; ++channel)
        if (auto* output = outputs[channel])
            juce::FloatVectorOperations::copy (output + startSample, renderBuffer.getReadPointer (channel), numSamples);
}
