/*
 * Parses the four service UUID texts into the list that marks a relay; the characteristic UUIDs
 * are left out.
 */
#include "ProtoTypeUUIDs.h"

#include "platform/Guid.h"

namespace Quenvale::Code {

ProtoTypeServices::ProtoTypeServices()
{
    for (QLatin1String uuid : {ProtoTypeUUIDs::UUID_DATA_SERVICE, ProtoTypeUUIDs::UUID_ARCH_SERVICE,
                             ProtoTypeUUIDs::UUID_LOC_SERVICE, ProtoTypeUUIDs::UUID_VER_SERVICE})
        Guids.append(Platform::parseGuid(QString(uuid)));
}

} // namespace Quenvale::Code
