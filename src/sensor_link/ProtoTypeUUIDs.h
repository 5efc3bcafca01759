#pragma once

// The relay's GATT service and characteristic UUIDs, in the platform's text form (lowercase,
// hyphenated, no braces), and the services by which a nearby device is recognised as a relay.

#include <QLatin1String>
#include <QList>
#include <QUuid>

namespace Quenvale::Code {

struct ProtoTypeUUIDs
{
    ProtoTypeUUIDs() = delete;

    static constexpr QLatin1String UUID_DATA_SERVICE {"f97b0001-4d90-f191-5841-31a1c844f24f"};
    static constexpr QLatin1String UUID_DATA_READ {"f97b0003-4d90-f191-5841-31a1c844f24f"};
    static constexpr QLatin1String UUID_DATA_WRITE {"f97b0002-4d90-f191-5841-31a1c844f24f"};
    static constexpr QLatin1String UUID_ARCH_SERVICE {"f97b0010-4d90-f191-5841-31a1c844f24f"};
    static constexpr QLatin1String UUID_ARCH_READ {"f97b0005-4d90-f191-5841-31a1c844f24f"};
    static constexpr QLatin1String UUID_ARCH_WRITE {"f97b0004-4d90-f191-5841-31a1c844f24f"};
    static constexpr QLatin1String UUID_LOC_SERVICE {"f97b0020-4d90-f191-5841-31a1c844f24f"};
    static constexpr QLatin1String UUID_LOC_READ {"f97b0007-4d90-f191-5841-31a1c844f24f"};
    static constexpr QLatin1String UUID_LOC_WRITE {"f97b0006-4d90-f191-5841-31a1c844f24f"};
    static constexpr QLatin1String UUID_VER_SERVICE {"f97b0030-4d90-f191-5841-31a1c844f24f"};
};

class ProtoTypeServices
{
public:
    // UUID_DATA_SERVICE, UUID_ARCH_SERVICE, UUID_LOC_SERVICE, UUID_VER_SERVICE, in that order.
    ProtoTypeServices();

    QList<QUuid> Guids;
};

} // namespace Quenvale::Code
