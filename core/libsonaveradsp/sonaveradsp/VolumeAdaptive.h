#pragma once

#include <sonaveradsp/LinearInterpolator.h>
#include <sonaveradsp/Module.h>

#include <sonaveracpp/ChassisdClient.h>
#include <sonaveracpp/ConversionTools.h>
#include <sonaveracpp/Tracer.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace Morvex
{

// A module whose parameter under tableKey is a breakpoint table from the player's volume in dB to
// the plain value the base module gets under that key. It follows the hardware daemon's volume
// and sets the base module up again whenever the volume in dB changes. getParameters reports the
// parameters as given, table included, so re-applying them works.
//
// Control side only (the main loop, where volume changes arrive); the audio thread sees only what
// the base module publishes.
template <typename Base> class VolumeAdaptive : public Base
{
public:
    using tControlGain = LinearInterpolator::tKey;

    VolumeAdaptive(const Tools::String &id, const char *tableKey) : Base(id), m_tableKey(tableKey) {}
    ~VolumeAdaptive() override { m_volumeConnection.disconnect(); }

    // A table that cannot be read, and whatever the base module refuses, leave the table, the
    // reported parameters and the base module as they were.
    void setParameters(const Parameters &parameters, unsigned sampleRate) override
    {
        LinearInterpolator table = m_table;
        Parameters plain;
        for (const auto &pair : parameters.getParams()) {
            if (pair.first == m_tableKey) {
                table.load(pair.second);
            } else {
                plain.set(pair.first, pair.second);
            }
        }
        setWithTable(table, plain, sampleRate);
        m_table = table;
        if (&parameters != &m_parameters) {
            m_parameters = parameters;
        }
        ChassisdClient &client = ChassisdClient::get();
        if (client.hasProxy()) {
            setControlGain(controlGainOf(client.getProperty<HW::Volume>("volume")));
        }
    }

    const Parameters &getParameters() const override { return m_parameters; }

    void onModuleAddedToChain(Chain &chain) override
    {
        Base::onModuleAddedToChain(chain);
        m_volumeConnection =
            ChassisdClient::get().onPropertyChanged<HW::Volume>("volume", [this](const HW::Volume &volume) {
                // On the main loop: a failure keeps what is in force.
                try {
                    setControlGain(controlGainOf(volume));
                } catch (const std::exception &error) {
                    Tools::trace(Tools::Tracer::Error, "Module", this->getID(),
                                 "keeps its setting for the new volume:", error.what());
                }
            });
    }

    // The base module set up with the table's value for the control gain in place of the table.
    void setParamsWithInterpolated(const Parameters &parameters, unsigned sampleRate)
    {
        setWithTable(m_table, parameters, sampleRate);
    }

    // The volume in dB. An equal value (in single precision) changes nothing.
    void setControlGain(tControlGain controlGain)
    {
        if (controlGain.toFloat() == m_controlGain.toFloat()) {
            return;
        }
        m_controlGain = controlGain;
        Parameters copy = m_parameters;
        setParamsWithInterpolated(copy, this->getSampleRate());
    }

    tControlGain getControlGain() const { return m_controlGain; }

    static tControlGain controlGainOf(const HW::Volume &volume)
    {
        const int percent = std::clamp(static_cast<int>(volume.getValue()), 0, 100);
        return tControlGain::fromFloat(HW::VolumeConversion::mapToDb(HW::Volume(percent)));
    }

private:
    void setWithTable(const LinearInterpolator &table, Parameters parameters, unsigned sampleRate)
    {
        const float value = table.getInterpolated(m_controlGain).toFloat();
        char text[64];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
        parameters.set(m_tableKey, text);
        Base::setParameters(parameters, sampleRate);
    }

    const char *const m_tableKey;
    LinearInterpolator m_table;
    // The volume in dB, -120 dB until one is known.
    tControlGain m_controlGain = tControlGain::fromInt(-120);
    Parameters m_parameters;
    Tools::Connection m_volumeConnection;
};

} // namespace Morvex
