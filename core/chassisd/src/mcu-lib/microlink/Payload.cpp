/*
 * Makes payload holders whose release function matches the ownership: owned bytes are freed with
 * delete[], while borrowed or absent bytes are left alone.
 */
#include "Payload.h"

namespace Morvex::HW::MCU
{

namespace
{

void releaseNothing(const uint8_t *) {}

void releaseOwned(const uint8_t *data)
{
    delete[] data;
}

} // namespace

Payload::Holder Payload::none()
{
    return Holder(nullptr, &releaseNothing);
}

Payload::Holder Payload::own(std::unique_ptr<uint8_t[]> data)
{
    return Holder(data.release(), &releaseOwned);
}

Payload::Holder Payload::borrow(const uint8_t *data)
{
    return Holder(data, &releaseNothing);
}

} // namespace Morvex::HW::MCU
