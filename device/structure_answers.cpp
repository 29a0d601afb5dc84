/*
 * Decodes raw drive answers into typed results: sub-channel positions, catalogue number, ISRC,
 * session data and CD-Text. The parsers check the size first, cut the answer to the length its
 * header declares where it has one, and only then read fields, returning a failure with a message
 * instead of a partial result. CD-Text is more lenient: packs with a wrong CRC are listed and
 * skipped, and the rest go to one TextStream per text type, which depends on seeing them in disc
 * order.
 */
#include "device/structure_answers.h"

#include <algorithm>
#include <array>

namespace kv::device {
namespace {

// Two seconds of 75 frames: time 00:02:00 is sector address 0.
constexpr std::uint32_t kMsfOffset = 150;
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kPackTextBytes = 12;
constexpr std::uint8_t kPackTitle = 0x80;
constexpr std::uint8_t kPackSongwriter = 0x82;
constexpr int kMaxTrack = 99;

std::uint32_t Be16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 8 | p[1];
}

std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Reads one byte as two decimal digits: 0x59 gives 59, while 0x5A is refused for its low digit and
// 0x60 when the highest allowed is 59.
std::optional<int> FromBcd(std::uint8_t byte, int highest) {
    const int high = byte >> 4;
    const int low = byte & 0x0F;
    if (high > 9 || low > 9 || high * 10 + low > highest) {
        return std::nullopt;
    }
    return high * 10 + low;
}

std::optional<std::uint32_t> BcdFrames(const std::uint8_t* msf) {
    const auto m = FromBcd(msf[0], 99);
    const auto s = FromBcd(msf[1], 59);
    const auto f = FromBcd(msf[2], 74);
    if (!m || !s || !f) {
        return std::nullopt;
    }
    // For example 00:02:16 gives 2 * 75 + 16 = 166 frames, still counted from 00:00:00.
    return static_cast<std::uint32_t>((*m * 60 + *s) * 75 + *f);
}

// The answer cut to its header's length (which counts from byte 2).
std::span<const std::uint8_t> Declared(std::span<const std::uint8_t> answer, std::size_t lengthAt) {
    // The length field does not count itself or what precedes it, hence the + 2 and the offset: a
    // length of 12 at byte 2 makes 16 bytes in all. The caller must have checked that the field
    // itself is there. A declared length beyond the received bytes is cut to those.
    const std::size_t declared = Be16(answer.data() + lengthAt) + lengthAt + 2;
    return answer.first(std::min(declared, answer.size()));
}

// READ SUB-CHANNEL: header, then at least need bytes of the given format.
Decoded<std::span<const std::uint8_t>> SubChannelData(std::span<const std::uint8_t> answer,
                                                      std::uint8_t format, std::size_t need) {
    using R = Decoded<std::span<const std::uint8_t>>;
    if (answer.size() < kHeaderBytes) {
        return R::Fail("sub-channel answer shorter than its header");
    }
    // With the length at byte 2 the cut answer keeps at least 4 bytes, so removing the header
    // cannot run past its end.
    const auto data = Declared(answer, 2).subspan(kHeaderBytes);
    if (data.size() < need) {
        return R::Fail("sub-channel answer of " + std::to_string(data.size()) + " bytes, " +
                       std::to_string(need) + " needed");
    }
    if (data[0] != format) {
        return R::Fail("sub-channel answer of format " + std::to_string(data[0]) + ", not " +
                       std::to_string(format));
    }
    return R::Ok(data);
}

bool IsDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// Codes from 0x80 up become two bytes: 0xE9 turns into 0xC3 0xA9. Text already converted must not
// pass through here again.
std::string Latin1ToUtf8(const std::string& text) {
    std::string utf8;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | byte >> 6);
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

std::string& FieldOf(CdTextFields& fields, std::uint8_t type) {
    return type == kPackTitle ? fields.title : type == kPackTitle + 1 ? fields.performer : fields.songwriter;
}

// One pack type's texts, gathered pack by pack. A text is kept only when
// every pack it runs through came in order with a right CRC.
class TextStream {
public:
    explicit TextStream(std::uint8_t type) : type_(type) {}

    void Add(const std::uint8_t* pack, CdText& out) {
        const std::uint8_t sequence = pack[2];
        const std::size_t position = pack[3] & 0x0F;
        // Three things must fit: the sequence number follows the last one (255 wraps to 0), the
        // track is the one being gathered, and the position equals the characters gathered so far.
        // The position has four bits and stops at 15, so a text of 20 characters is compared as
        // 15.
        const bool continues = last_ && static_cast<std::uint8_t>(*last_ + 1) == sequence &&
                               pack[1] == track_ && position == std::min<std::size_t>(text_.size(), 15);
        if (!continues) {
            // The first pack, or one after a gap (a pack skipped for its
            // CRC): what was begun is lost, and so is the text this pack
            // begins inside of.
            text_.clear();
            track_ = pack[1];
            skipping_ = position > 0;
        }
        last_ = sequence;
        // One pack can end a text and begin the next. "Hello", a zero and "World!" in a pack of
        // track 1 store "Hello" for track 1 and leave "World!" begun for track 2; the next pack
        // must then name track 2 and position 6.
        for (std::size_t i = 0; i < kPackTextBytes; ++i) {
            const char c = static_cast<char>(pack[4 + i]);
            if (c != '\0') {
                if (!skipping_) {
                    text_ += c;
                }
                continue;
            }
            if (!skipping_) {
                Store(out);
            }
            // The zero ends the damaged text too, so the text after it is whole again and can be
            // kept.
            skipping_ = false;
            text_.clear();
            ++track_;
        }
    }

private:
    void Store(CdText& out) {
        // Padding zeros at the end of a pack arrive here as empty texts and must not create track
        // entries.
        if (track_ > kMaxTrack || text_.empty()) {
            return;
        }
        // A lone tab means "as the track before".
        std::string text = text_;
        if (text == "\t") {
            // Track 0 needs its own test: previous_ starts at -1, which would otherwise match as
            // the track before it. If the track before was lost, the tab has nothing to refer to
            // and is dropped.
            if (track_ == 0 || previous_.first != track_ - 1) {
                return;
            }
            text = previous_.second;
        }
        // Keeps the resolved text, not the tab, so a run of tabs carries one title across several
        // tracks. It is stored before the conversion, which therefore happens once per use.
        previous_ = {track_, text};
        CdTextFields& fields = track_ == 0 ? out.disc : out.tracks[track_];
        FieldOf(fields, type_) = Latin1ToUtf8(text);
    }

    std::uint8_t type_;
    std::optional<std::uint8_t> last_;
    int track_ = 0;
    std::string text_;
    bool skipping_ = false;
    std::pair<int, std::string> previous_{-1, {}};
};

} // namespace

Decoded<FormattedQ> ParseFormattedQ(std::span<const std::uint8_t> q) {
    using R = Decoded<FormattedQ>;
    if (q.size() < kFormattedQBytes) {
        return R::Fail("formatted Q of " + std::to_string(q.size()) + " bytes, 16 needed");
    }
    // The mode sits in the low half of this byte and the control bits in the high half. Other
    // modes carry no position in these bytes, so they are refused before the numbers are read.
    const int adr = q[0] & 0x0F;
    if (adr != 1) {
        return R::Fail("Q of mode " + std::to_string(adr) + ", not a position");
    }
    FormattedQ result;
    SubChannelPosition& p = result.position;
    p.control = q[0] >> 4;
    // The lead-out mark is compared as a raw byte before the BCD reading, which would limit the
    // track to 99.
    const auto track = q[1] == kLeadOutQTrack ? std::optional<int>{kLeadOutQTrack} : FromBcd(q[1], kMaxTrack);
    const auto index = FromBcd(q[2], 99);
    const auto relative = BcdFrames(q.data() + 3);
    const auto absolute = BcdFrames(q.data() + 7);
    if (!track || *track == 0 || !index || !relative || !absolute) {
        return R::Fail("Q with a number that is not BCD or out of range");
    }
    // The subtraction below is unsigned, so a smaller time would wrap to a huge address.
    if (*absolute < kMsfOffset) {
        return R::Fail("Q with an absolute time before 00:02:00");
    }
    p.track = *track;
    p.index = *index;
    p.absolute = *absolute - kMsfOffset;
    // In a pregap the relative time counts down to INDEX 01.
    p.relative = p.index == 0 ? -static_cast<std::int32_t>(*relative) : static_cast<std::int32_t>(*relative);
    // Covers the first 10 bytes, with the stored CRC in bytes 10 and 11. A mismatch does not fail
    // the parse: the caller gets the position and has to look at crcValid.
    result.crcValid = SubChannelCrc(q.first(10)) == Be16(q.data() + 10);
    return R::Ok(result);
}

Decoded<SubChannelPosition> ParseCurrentPosition(std::span<const std::uint8_t> answer) {
    using R = Decoded<SubChannelPosition>;
    const auto data = SubChannelData(answer, 0x01, 12);
    if (!data) {
        return R::Fail(data.error);
    }
    const auto& d = *data.value;
    SubChannelPosition p;
    // Here the control bits are the low half of the byte, the reverse of the formatted Q. Track
    // and index are plain binary, not BCD.
    p.control = d[1] & 0x0F;
    p.track = d[2];
    p.index = d[3];
    if ((p.track == 0 || p.track > kMaxTrack) && p.track != kLeadOutQTrack) {
        return R::Fail("sub-channel position in track " + std::to_string(p.track));
    }
    if (p.index > 99) {
        return R::Fail("sub-channel position at index " + std::to_string(p.index));
    }
    p.absolute = Be32(d.data() + 4);
    // The cast keeps negative values, as the relative address can be below zero in a pregap.
    p.relative = static_cast<std::int32_t>(Be32(d.data() + 8));
    return R::Ok(p);
}

Decoded<std::string> ParseCatalogueNumber(std::span<const std::uint8_t> answer) {
    using R = Decoded<std::string>;
    const auto data = SubChannelData(answer, 0x02, 20);
    if (!data) {
        return R::Fail(data.error);
    }
    const auto& d = *data.value;
    // A clear top bit means that the drive found no number. That is a successful answer with an
    // empty string, so callers must tell it apart from a failure.
    if ((d[4] & 0x80) == 0) {
        return R::Ok({});
    }
    if (!std::all_of(d.begin() + 5, d.begin() + 18, IsDigit)) {
        return R::Fail("catalogue number that is not 13 digits");
    }
    return R::Ok(std::string(d.begin() + 5, d.begin() + 18));
}

Decoded<std::string> ParseIsrc(std::span<const std::uint8_t> answer) {
    using R = Decoded<std::string>;
    const auto data = SubChannelData(answer, 0x03, 20);
    if (!data) {
        return R::Fail(data.error);
    }
    const auto& d = *data.value;
    if ((d[4] & 0x80) == 0) {
        return R::Ok({});
    }
    const auto isrc = d.subspan(5, 12);
    // Five capitals or digits, then seven digits, as in "AB1230100001". Lower case and blanks are
    // refused, not corrected.
    const bool valid = std::all_of(isrc.begin(), isrc.begin() + 5,
                                   [](std::uint8_t c) { return IsDigit(c) || (c >= 'A' && c <= 'Z'); }) &&
                       std::all_of(isrc.begin() + 5, isrc.end(), IsDigit);
    if (!valid) {
        return R::Fail("ISRC that is not 12 capitals and digits");
    }
    return R::Ok(std::string(isrc.begin(), isrc.end()));
}

Decoded<SessionInfo> ParseSessionInfo(std::span<const std::uint8_t> answer) {
    using R = Decoded<SessionInfo>;
    if (answer.size() < kHeaderBytes) {
        return R::Fail("session answer shorter than its header");
    }
    const auto data = Declared(answer, 0);
    // The 4-byte header and one 8-byte track descriptor, 12 bytes in all; the reads below reach
    // byte 11.
    if (data.size() < kHeaderBytes + 8) {
        return R::Fail("session answer without a track descriptor");
    }
    SessionInfo info;
    info.firstSession = data[2];
    info.lastSession = data[3];
    info.controlOfLast = data[5] & 0x0F;
    info.firstTrackOfLast = data[6];
    info.startOfLast = Be32(data.data() + 8);
    // The values come straight from the drive, so the session order and the 1 to 99 ranges are
    // checked before anything is returned.
    if (info.firstSession < 1 || info.lastSession < info.firstSession || info.lastSession > kMaxTrack ||
        info.firstTrackOfLast < 1 || info.firstTrackOfLast > kMaxTrack) {
        return R::Fail("session answer with sessions " + std::to_string(info.firstSession) + "-" +
                       std::to_string(info.lastSession) + ", track " + std::to_string(info.firstTrackOfLast));
    }
    return R::Ok(info);
}

bool CdText::Empty() const {
    const auto blank = [](const CdTextFields& f) {
        return f.title.empty() && f.performer.empty() && f.songwriter.empty();
    };
    // A track entry whose three fields are blank counts as no text.
    return blank(disc) &&
           std::all_of(tracks.begin(), tracks.end(), [&](const auto& t) { return blank(t.second); });
}

Decoded<CdText> ParseCdText(std::span<const std::uint8_t> answer) {
    using R = Decoded<CdText>;
    if (answer.size() < kHeaderBytes) {
        return R::Fail("CD-Text answer shorter than its header");
    }
    const auto data = Declared(answer, 0);
    // Needed although the size was checked above: a declared length of 0 or 1 cuts the answer to 2
    // or 3 bytes, and removing 4 from that would run past its end.
    if (data.size() < kHeaderBytes) {
        return R::Fail("CD-Text answer whose length does not cover its header");
    }
    const auto packs = data.subspan(kHeaderBytes);
    CdText text;
    // Only whole packs are decoded; leftover bytes at the end just set the truncated flag.
    text.packs = packs.size() / kCdTextPackBytes;
    text.truncated = packs.size() % kCdTextPackBytes != 0;
    std::array<TextStream, 3> streams{TextStream(kPackTitle), TextStream(kPackTitle + 1),
                                      TextStream(kPackSongwriter)};
    for (std::size_t i = 0; i < text.packs; ++i) {
        const std::uint8_t* pack = packs.data() + i * kCdTextPackBytes;
        // The last two bytes of a pack hold the CRC of the 16 before them.
        const bool crcRight = SubChannelCrc({pack, 16}) == Be16(pack + 16);
        const bool english = (pack[3] & 0x70) == 0 && (pack[3] & 0x80) == 0; // block 0, single-byte
        const bool wanted = pack[0] >= kPackTitle && pack[0] <= kPackSongwriter;
        // Comes before the type and block are used, since in a damaged pack those bytes may be
        // wrong as well.
        if (!crcRight) {
            // Skipped; the stream it belonged to sees the gap in the
            // sequence numbers and drops the texts that ran through it.
            text.badPacks.push_back(i);
            continue;
        }
        if (english && wanted) {
            // The type range was checked above, so the index stays within 0 to 2: type 0x81 goes
            // to stream 1.
            streams[static_cast<std::size_t>(pack[0] - kPackTitle)].Add(pack, text);
        }
    }
    return R::Ok(std::move(text));
}

} // namespace kv::device
