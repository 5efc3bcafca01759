#pragma once

// Everything the sensor link offers, for callers that want it all.

#include "ArchiveRecords.h"
#include "Measurement.h"
#include "ProtoTypeArchiveDevice.h"
#include "ProtoTypeDevice.h"
#include "ProtoTypeLocationDevice.h"
#include "ProtoTypeUUIDs.h"
#include "Register.h"
#include "SensorBase.h"
#include "VersionControl.h"
#include "WriteChannels.h"
