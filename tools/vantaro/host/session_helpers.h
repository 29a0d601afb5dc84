// What the commands share: the session's start on a disc, the texts of the
// component, the CDDB lookup and the cancel that the signal handler asks for.
#pragma once
#include <atomic>
#include <chrono>
#include <string>

#include "interface/vantaro2.h"
#include "tools/vantaro/host/host_session.h"
#include "tools/vantaro/host/options.h"

namespace kv::tools {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start);

// "2027-01-03 02:50:11 UTC": now; empty if the clock cannot say.
std::string UtcNowText();

// Set by RequestCancel (from the signal handler).
bool CancelRequested();
// The exit status of a cancelled run: 130 for SIGINT and SIGTERM (as the
// program has always answered), 128 + N for any other signal N.
int CancelledStatus();

std::string GetText(component::IVantaro2& v,
                    automation::HRESULT (component::IVantaro2::*get)(automation::BSTR*));

// Prints what failed and why; false on a failure.
bool Check(automation::HRESULT hr, const char* what);

// Starts the session; 0 or the exit status, with a message.
int StartSession(HostSession& session, const Options& options);

// Starts the session and reads the disc. Returns 0, or the exit status when
// there is nothing to work on: no drive or disc, a drive not ready, a table
// of contents that cannot be read, or (when audio is needed) no audio track.
// A drive that says it is becoming ready is waited for, a bounded time.
int StartOnDisc(HostSession& session, const Options& options, bool needAudio);

// Applies the CDDB options and looks the disc up; true when texts were found.
bool LookUpDisc(component::IVantaro2& v, const Options& options);

// The disc texts' title of a track; empty without texts.
std::string TrackTitle(component::IVantaro2& v, bool haveTexts, automation::LONG track);

} // namespace kv::tools
