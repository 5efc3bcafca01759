#pragma once

#include "platform/DateTime.h"

#include <QString>

namespace Quenvale {

// One chart point: a reading and the local time at which it was decoded.
class Measurement
{
public:
    Measurement() = default;
    Measurement(quint16 value, DateTime datetime) : m_value(double(value)), m_timestamp(datetime) {}
    Measurement(double value, DateTime datetime) : m_value(value), m_timestamp(datetime) {}

    double Value() const { return m_value; }
    void SetValue(double value) { m_value = value; }
    DateTime Timestamp() const { return m_timestamp; }
    void SetTimestamp(DateTime timestamp) { m_timestamp = timestamp; }

    // General number text, " @ ", then the regional short date and long time.
    QString ToString() const;

    friend bool operator==(const Measurement &, const Measurement &) = default;

private:
    double m_value = 0;
    DateTime m_timestamp;
};

} // namespace Quenvale
