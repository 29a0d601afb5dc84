// The drive's record of the commands it was sent, and their text form.
#include <cstdio>

#include "sim/virtual_drive_impl.h"

namespace kv::sim {
namespace {

// The log keeps the most recent commands; a long host session drops the oldest half at a time.
constexpr std::size_t kMaxLogEntries = 200000;

} // namespace

void VirtualDrive::Impl::Record(CommandRecord record) {
    if (!keepLog) {
        return;
    }
    if (log.size() >= kMaxLogEntries) {
        log.erase(log.begin(), log.begin() + static_cast<long>(kMaxLogEntries / 2));
    }
    log.push_back(std::move(record));
}

std::string FormatRecord(const CommandRecord& record) {
    std::string text;
    char byte[4];
    for (std::uint8_t b : record.cdb) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    text += record.direction == platform::DataDirection::In    ? "in "
            : record.direction == platform::DataDirection::Out ? "out "
                                                               : "none ";
    text += std::to_string(record.dataLength);
    switch (record.outcome) {
    case Outcome::Good:
        text += " -> GOOD";
        break;
    case Outcome::CheckCondition: {
        char sense[32];
        std::snprintf(sense, sizeof sense, " -> CHECK %X/%02X/%02X", record.senseKey, record.asc,
                      record.ascq);
        text += sense;
        break;
    }
    case Outcome::TransportError:
        text += " -> TRANSPORT " + std::to_string(record.systemError);
        break;
    case Outcome::OtherStatus: {
        char status[24];
        std::snprintf(status, sizeof status, " -> STATUS %02X", record.status);
        text += status;
        break;
    }
    }
    if (!record.note.empty()) {
        text += " (" + record.note + ")";
    }
    return text;
}

} // namespace kv::sim
