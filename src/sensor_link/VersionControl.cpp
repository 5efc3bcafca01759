/*
 * Derives the relay's capabilities from its board kinds and versions, keeping no state.
 */
#include "VersionControl.h"

namespace Quenvale::Code {

bool VersionControl::IsMotorController(const Identificator &identificator)
{
    return identificator.IdentMeasurementBoard() == 2;
}

bool VersionControl::IsErrorArchiveAvailable(const Identificator &identificator, const Version &version)
{
    if (identificator.IdentMeasurementBoard() > 2)
        return false;
    switch (identificator.IdentBTBoard()) {
    // Both boards must be recent enough: 3 with 2 passes, 3 with 1 does not.
    case 0:
    case 3:
        return version.HiMeasurementBoard() >= 3 && version.HiBTBoard() >= 2;
    case 4:
        return true;
    default:
        return false;
    }
}

} // namespace Quenvale::Code
