/*
 * Test helpers shared by the editor tests: a listener that tallies parameter changes and gesture
 * begins and ends, a bounded pump of the framework's pending messages, and a feeder that pushes a
 * sample vector through processBlock in fixed blocks. Two generators make input for the feeder: a
 * plain sine, and a longer reverberant harmonic voice normalised to a peak of 0.5. Tests usually
 * generate samples, feed them, then dispatch messages so that asynchronous updates land before
 * anything is inspected.
 */
#pragma once

#include "TRAudioProcessor.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace juce
{
    // The framework's own dispatch step; its plug-in message thread declares it the same way.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);

    // Lets gtest print a failing Rectangle comparison as its toString text; it sits in namespace
    // juce so argument-dependent lookup finds it.
    template <typename T>
    void PrintTo (const Rectangle<T>& r, std::ostream* os)  { *os << r.toString(); }
}

namespace tavrisen::test
{

/** Counts a processor's parameter changes and change gestures. */
struct GestureCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override     { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override     {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override   { ++ends; }
    // Plain counters that start at zero and are read by the test after its actions; nothing resets
    // them.
    int changes = 0, begins = 0, ends = 0;
};

/** Delivers the messages already posted (clicks, asynchronous updates), a bounded number. */
inline void dispatchPendingMessages()
{
    // Stops at the first call that reports no pending message, or after 1000 calls, so a message
    // that keeps posting another cannot hang the test.
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        ;
}

/** Runs the samples through the processor's processBlock in blocks of blockSize. */
inline void feed (TRAudioProcessor& processor, const std::vector<float>& samples, int blockSize = 480)
{
    juce::AudioBuffer<float> buffer (1, blockSize);
    juce::MidiBuffer midi;
    // Only whole blocks are fed and a shorter tail is dropped: 4800 samples at 480 give exactly
    // ten blocks, while 500 samples give one block and leave 20 unused. The one buffer is reused,
    // so each block's output is overwritten by the next copy and is never kept.
    for (size_t start = 0; start + (size_t) blockSize <= samples.size(); start += (size_t) blockSize)
    {
        buffer.copyFrom (0, 0, samples.data() + start, blockSize);
        processor.processBlock (buffer, midi);
    }
}

// Sample i is amplitude times sin(2π·frequency·i/sampleRate), starting at phase zero.
inline std::vector<float> sine (double frequency, float amplitude, int numSamples, double sampleRate = 48000.0)
{
    std::vector<float> samples ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        samples[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
    return samples;
}

/** A sung-vowel stand-in for speech in a room: a gliding harmonic voice with four vowels'
    formants and four syllables a second, through a small Schroeder reverberator. */
inline std::vector<float> reverberantVoice (double seconds, double sampleRate = 48000.0)
{
    const int n = (int) (seconds * sampleRate);
    struct Vowel { double f1, f2, f3; };
    const Vowel vowels[] = { { 730, 1090, 2440 }, { 270, 2290, 3010 }, { 300, 870, 2240 }, { 530, 1840, 2480 } };
    const auto twoPi = juce::MathConstants<double>::twoPi;

    std::vector<float> dry ((size_t) n);
    double phase = 0.0;
    juce::Random random (17);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        // Four syllables a second. The integer part picks the vowel in turn, and the fraction
        // shapes the envelope sin(π·fraction)^0.7, which is zero at each syllable boundary and 1
        // in the middle: t = 0.125 s gives syllable 0.5 and full level.
        const double syllable = t * 4.0;
        const auto& vowel = vowels[(int) syllable % 4];
        const double envelope = std::pow (std::max (0.0, std::sin (juce::MathConstants<double>::pi * std::fmod (syllable, 1.0))), 0.7);
        // Pitch glides around 120 Hz, ±25 Hz at 0.7 Hz plus ±4 Hz at 5.5 Hz. The phase accumulates
        // f0/sampleRate each sample, so the changing pitch stays continuous.
        const double f0 = 120.0 + 25.0 * std::sin (twoPi * 0.7 * t) + 4.0 * std::sin (twoPi * 5.5 * t);
        phase += f0 / sampleRate;

        double value = 0.0;
        // Harmonics up to 7 kHz. Each is weighted by a resonance curve summed over the three
        // formants, which reaches 1 when a harmonic lands on a formant, and is divided by k so
        // higher harmonics fall off.
        for (int k = 1; k * f0 < 7000.0; ++k)
        {
            double gain = 0.0;
            for (const double formant : { vowel.f1, vowel.f2, vowel.f3 })
            {
                // The resonance width grows with the formant: 60 Hz plus 6 %, so 103.8 Hz for a
                // 730 Hz formant.
                const double offset = (k * f0 - formant) / (60.0 + formant * 0.06);
                gain += 1.0 / (1.0 + offset * offset);
            }
            value += gain / k * std::sin (twoPi * k * phase);
        }
        // A small noise floor from the fixed seed 17 keeps the signal nonzero between syllables,
        // and every call with the same arguments returns the same samples.
        dry[(size_t) i] = (float) (envelope * value + 0.003 * (random.nextDouble() - 0.5));
    }

    // Four parallel combs into two all-passes: a tail of about half a second.
    const int combDelays[] = { 1557, 1617, 1491, 1422 };
    const int allPassDelays[] = { 225, 556 };
    std::vector<float> wet ((size_t) n, 0.0f);
    // Each comb reads the slot written delay samples earlier, stores the input plus 0.84 times
    // that value, and adds a quarter of what it read to wet. Wet therefore stays silent for the
    // first delay samples of each comb.
    for (const int delay : combDelays)
    {
        std::vector<float> line ((size_t) delay, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            auto& slot = line[(size_t) (i % delay)];
            const float out = slot;
            slot = dry[(size_t) i] + 0.84f * out;
            wet[(size_t) i] += out * 0.25f;
        }
    }
    // The two all-passes run in series over wet in place, each with gain 0.5.
    for (const int delay : allPassDelays)
    {
        std::vector<float> line ((size_t) delay, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            auto& slot = line[(size_t) (i % delay)];
            const float delayed = slot;
            const float in = wet[(size_t) i];
            slot = in + 0.5f * delayed;
            wet[(size_t) i] = delayed - 0.5f * in;
        }
    }

    std::vector<float> out ((size_t) n);
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        out[(size_t) i] = dry[(size_t) i] + 0.6f * wet[(size_t) i];
        peak = std::max (peak, std::abs (out[(size_t) i]));
    }
    // Scales the dry plus 0.6 × wet mix so that its largest absolute sample becomes 0.5, whatever
    // the duration.
    for (auto& sample : out)
        sample *= 0.5f / peak;
    return out;
}

} // namespace tavrisen::test
