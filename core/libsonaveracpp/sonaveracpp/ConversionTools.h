#pragma once

// Conversions between the user-facing percentages and steps and the dB values and DSP-chain
// units of the audio path. Volume and balance compute in signed fixed point with 20 fraction
// bits; the integer steps are part of the behaviour, since every program must send the same dB
// values to the hardware.

#include <sonaveracpp/FixedPoint.h>
#include <sonaveracpp/HardwareEnums.h>
#include <sonaveracpp/LinearMapping.h>
#include <sonaveracpp/NumericProperty.h>
#include <sonaveracpp/String.h>

#include <map>

namespace Morvex
{
namespace HW
{

using DbFixedPoint = FixedPoint<12, 20, true>;
using DbMapping = LinearMapping<DbFixedPoint>;

// percent below the input range gives below, above it the output maximum.
float mapPercentToDB(int percent, const DbMapping &mapping, float below);
// Results below the input range give below, results above it the input maximum.
int mapDBToPercent(float db, const DbMapping &mapping, int below);

// Volume percent 1..100 over the dB range of the hardware type in force; 0 % is -127.5 dB.
namespace VolumeConversion
{
constexpr float c_belowRangeDb = -127.5f;
float mapPercentToDb(int percent);
float mapToDb(Volume volume);
int mapDbToPercent(float db);
Volume mapFromDb(float db);
int clampPercent(int percent);
float clampDb(float db);
} // namespace VolumeConversion

// Balance -100..100 over -12..+12 dB.
namespace BalanceConversion
{
constexpr int c_inputMinimum = -100;
constexpr int c_inputMaximum = 100;
float mapPercentToDb(int percent);
float mapToDb(Balance balance);
int mapDbToPercent(float db);
Balance mapFromDb(float db);
} // namespace BalanceConversion

namespace ConversionTools
{
// The user equaliser steps -10..10 in the DSP chain's gain steps -6..6.
float mapUserEqValueToDspChainDomain(int gain);
float mapUserEqValueToDspChainDomain(EqGain gain);

// The routing names older software used for the channel configurations.
const std::map<ChannelConfiguration, Tools::String> &getLegacyRoutingMapping();
// ChannelConfiguration::None for a text without an entry.
ChannelConfiguration mapFromLegacyRoutingString(const Tools::String &text);
// Empty text for a value without an entry.
Tools::String mapToLegacyRoutingString(ChannelConfiguration configuration);
} // namespace ConversionTools

} // namespace HW
} // namespace Morvex
