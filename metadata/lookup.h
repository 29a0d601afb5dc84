// The metadata members of the Vantaro2 object: cdID, GetCDDBInfo and the
// CDDB properties. Each function is the whole member (entry line, guard,
// work, log lines) over the object's core; the object's vtable entries only
// forward to them and turn texts into automation strings and back (ANSI
// texts here; a null automation string arrives as "").
//
// Booleans travel as automation booleans: TRUE is -1.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/component_core.h"

namespace kv::metadata {

using component::ComponentCore;
using component::Hresult;

// cdID get: the CDDB disc identifier of the disc in the drive, 0 before a
// refresh found tracks. ASPIDRIVER without a SCSI manager.
Hresult GetCdId(ComponentCore& core, std::int32_t& value);

// GetCDDBInfo (source: CDDBSource; any other value asks cdplayer.ini).
// result -1 when texts were found, 0 when not; fails with BUSY, ASPIDRIVER
// or INVALIDOPERATION.
Hresult GetCDDBInfo(ComponentCore& core, std::int32_t source, std::int16_t& result);

Hresult GetCddbTimeOut(ComponentCore& core, std::int32_t& value);
Hresult PutCddbTimeOut(ComponentCore& core, std::int32_t value);
Hresult GetCddbServerAddress(ComponentCore& core, std::string& text);
Hresult PutCddbServerAddress(ComponentCore& core, std::string_view text);
Hresult GetCddbAgentName(ComponentCore& core, std::string& text);
Hresult PutCddbAgentName(ComponentCore& core, std::string_view text);
Hresult GetCddbServerHTTPPort(ComponentCore& core, std::int32_t& value);
Hresult PutCddbServerHTTPPort(ComponentCore& core, std::int32_t value);
Hresult GetCddbUserEMail(ComponentCore& core, std::string& text);
Hresult PutCddbUserEMail(ComponentCore& core, std::string_view text);
Hresult GetCddbCGIScript(ComponentCore& core, std::string& text);
Hresult PutCddbCGIScript(ComponentCore& core, std::string_view text);

// The texts of the last successful lookup; "" while none is valid.
Hresult GetCddbInfoArtist(ComponentCore& core, std::string& text);
Hresult GetCddbInfoAlbum(ComponentCore& core, std::string& text);
Hresult GetCddbInfoGenre(ComponentCore& core, std::string& text);
// The title of the current track (trackNum).
Hresult GetCddbInfoTitle(ComponentCore& core, std::string& text);

// Fills the track titles of info from an entry text (TTITLE lines; parts of
// a title continued over several lines are joined), logging each line's
// result. Exposed for its tests.
void StoreTrackTitles(ComponentCore& core, std::string_view entryText);

} // namespace kv::metadata
