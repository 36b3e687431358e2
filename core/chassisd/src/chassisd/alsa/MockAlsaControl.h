#pragma once

#include "alsa/AlsaControl.h"

namespace Morvex
{

// Stands for an element while no sound driver is loaded: keeps whatever text it was given.
class MockAlsaControl : public AlsaControl
{
public:
    explicit MockAlsaControl(const Tools::String &name);

    Tools::String getName() const override;
    Tools::String getStringValue() const override;
    // The first value stored is always announced, even "0".
    bool setStringValue(const Tools::String &value) override;

private:
    Tools::String m_value = "0";
    Tools::String m_name;
    bool m_hasValue = false;
};

} // namespace Morvex
