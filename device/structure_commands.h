// The disc-structure reads on an open handle: the formatted Q of a sector,
// the current position, catalogue number, ISRC, sessions and CD-Text.
//
// They stand beside the component's own commands: they record no device
// error and write no log line, so a host that calls them between the
// component's members leaves the component's state as it was.
#pragma once
#include <cstdint>
#include <string>

#include "device/cd_handle.h"
#include "device/structure_answers.h"

namespace kv::device {

// How READ CD asks for a sector's Q: alone (the least to transfer, for any
// sector type), or after the 2352 bytes of an audio sector, which drives
// that refuse the first form take.
enum class QReadForm : std::uint8_t { QAlone, AfterAudio };

// READ CD of one sector's formatted Q.
Decoded<FormattedQ> ReadSectorQ(CdHandle handle, std::uint32_t lba, QReadForm form = QReadForm::QAlone);
Decoded<SubChannelPosition> ReadCurrentPosition(CdHandle handle);
Decoded<std::string> ReadCatalogueNumber(CdHandle handle);
Decoded<std::string> ReadTrackIsrc(CdHandle handle, int track);
Decoded<SessionInfo> ReadSessionInfo(CdHandle handle);
Decoded<CdText> ReadCdText(CdHandle handle);

} // namespace kv::device
