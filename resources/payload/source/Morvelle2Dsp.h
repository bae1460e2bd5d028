#pragma once

#include <cmath>

// The sound of Morvelle2, shared by the JUCE-built formats and the CLAP plug-in so
// that every format processes audio identically.
namespace morvelle2
{
constexpr float minDrive = 1.0f;
constexpr float maxDrive = 8.0f;
constexpr float defaultDrive = 2.0f;

// Gain into a tanh curve: transparent for small signals, rounding off smoothly
// towards full scale, and never leaving -1..1 however hard it is driven.
inline float shape (float sample, float drive) noexcept
{
    return std::tanh (drive * sample);
}
} // namespace morvelle2
