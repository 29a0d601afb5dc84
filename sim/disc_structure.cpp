/*
 * Computes the Q position of a sector and the disc's CD-Text packs from the disc model. A position
 * takes two steps: QPositionAt finds the track, index and times, and FormattedQ turns them into
 * BCD bytes with a checksum. CD-Text goes through PackWriter, whose byte buffer also serves as the
 * pack counter, so the text types must be added first and the size information last.
 */
#include "sim/disc_structure.h"

#include <algorithm>
#include <string>

#include "sim/sector_bytes.h"

namespace kv::sim {
namespace {

constexpr std::uint8_t kPackTitle = 0x80;
constexpr std::uint8_t kPackSizeInfo = 0x8F;
constexpr std::uint8_t kLanguageEnglish = 0x09;
constexpr std::size_t kPackTextBytes = 12;

// Minutes stop at 99, the most two BCD digits hold. At 75 frames a second, 4725 frames are 1
// minute, 63 % 60 = 3 seconds and 0 frames: 01:03:00.
void PutBcdMsf(std::uint8_t* p, std::uint32_t frames) {
    p[0] = Bcd(static_cast<std::uint8_t>(std::min<std::uint32_t>(frames / (60 * kSectorsPerSecond), 99)));
    p[1] = Bcd(static_cast<std::uint8_t>(frames / kSectorsPerSecond % 60));
    p[2] = Bcd(static_cast<std::uint8_t>(frames % kSectorsPerSecond));
}

const std::string& Field(const DiscText& text, std::uint8_t type) {
    switch (type) {
    case kPackTitle:
        return text.title;
    case kPackTitle + 1:
        return text.performer;
    default:
        return text.songwriter;
    }
}

struct PackWriter {
    std::vector<std::uint8_t> bytes;
    std::array<int, 16> counts{};

    std::size_t Packs() const { return bytes.size() / kCdTextPackBytes; }

    void Add(std::uint8_t type, std::uint8_t track, std::uint8_t charPosition,
             std::span<const std::uint8_t, kPackTextBytes> text) {
        std::array<std::uint8_t, kCdTextPackBytes> pack{};
        pack[0] = type;
        pack[1] = track;
        // The number is the count of packs already in the buffer, so it must be taken before the
        // insert below. It would wrap after 255, but CdTextPacks gives up a result that long.
        pack[2] = static_cast<std::uint8_t>(Packs());
        pack[3] = static_cast<std::uint8_t>(std::min<std::uint8_t>(charPosition, 15)); // block 0, single byte
        std::copy(text.begin(), text.end(), pack.begin() + 4);
        const std::uint16_t crc = SubChannelCrc(std::span(pack).first(16));
        pack[16] = static_cast<std::uint8_t>(crc >> 8);
        pack[17] = static_cast<std::uint8_t>(crc);
        bytes.insert(bytes.end(), pack.begin(), pack.end());
        ++counts[type & 0x0F];
    }

    // One type's texts, disc first, each ended by a zero byte, cut into
    // 12-byte pieces; each pack names the item its first byte belongs to.
    void AddType(const Disc& disc, std::uint8_t type) {
        // A disc title "Album" takes 6 bytes with its zero and a track 1 title "Song One" takes 9.
        // The 15 bytes are padded to 24, and the second pack starts at byte 12, so it names track
        // 1 at position 6.
        std::vector<std::uint8_t> stream;
        std::vector<std::pair<std::uint8_t, std::size_t>> owner; // item number, offset in its text
        const auto append = [&](std::uint8_t item, const std::string& text) {
            // The loop runs one past the text to add the zero, so an item without text still holds
            // its place in the order.
            for (std::size_t i = 0; i <= text.size(); ++i) {
                stream.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
                owner.emplace_back(item, i);
            }
        };
        append(0, Field(disc.text, type));
        for (const Track& track : disc.tracks) {
            append(static_cast<std::uint8_t>(track.number), Field(track.text, type));
        }
        stream.resize((stream.size() + kPackTextBytes - 1) / kPackTextBytes * kPackTextBytes, 0);
        for (std::size_t at = 0; at < stream.size(); at += kPackTextBytes) {
            // The padding has no owner entries, but it is shorter than one pack, so each pack
            // starts on a byte that has one.
            const auto [item, offset] = owner[at];
            Add(type, item, static_cast<std::uint8_t>(std::min<std::size_t>(offset, 15)),
                std::span(stream).subspan(at).first<kPackTextBytes>());
        }
    }

    void AddSizeInfo(const Disc& disc) {
        // The counts sent include the three size packs, so theirs is set before the copy; what Add
        // counts for them comes after it.
        counts[kPackSizeInfo & 0x0F] = 3;
        std::array<std::uint8_t, 3 * kPackTextBytes> info{};
        info[0] = 0x00; // ISO 8859-1
        info[1] = static_cast<std::uint8_t>(disc.FirstTrack());
        info[2] = static_cast<std::uint8_t>(disc.LastTrack());
        for (std::size_t type = 0; type < counts.size(); ++type) {
            info[4 + type] = static_cast<std::uint8_t>(counts[type]);
        }
        // Ten text packs are numbered 0 to 9 and the size packs 10 to 12, so this byte is 12.
        info[20] = static_cast<std::uint8_t>(Packs() + 3 - 1); // last sequence number of block 0
        info[28] = kLanguageEnglish;
        for (std::size_t i = 0; i < 3; ++i) {
            Add(kPackSizeInfo, static_cast<std::uint8_t>(i), 0,
                std::span(info).subspan(i * kPackTextBytes).first<kPackTextBytes>());
        }
    }
};

} // namespace

std::optional<QPosition> QPositionAt(const Disc& disc, std::uint32_t lba) {
    if (disc.tracks.empty() || lba >= disc.leadOut) {
        return std::nullopt;
    }
    QPosition q;
    q.absolute = lba;
    // Pregaps come first, because TrackAt would give a sector there to the track before. With a
    // start of 10000 and a pregap of 150, LBA 9850 is index 0, relative -150.
    for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
        const Track& track = disc.tracks[i];
        const std::uint32_t pregap = i == 0 ? track.start : track.pregap;
        if (lba < track.start && lba >= track.start - pregap) {
            q.control = track.control;
            q.track = track.number;
            q.index = 0;
            q.relative = -static_cast<std::int32_t>(track.start - lba);
            return q;
        }
    }
    const Track* track = disc.TrackAt(lba);
    if (track == nullptr) {
        return std::nullopt;
    }
    q.control = track->control;
    q.track = track->number;
    // With INDEX 02 at 5000 and INDEX 03 at 6000, LBA 5500 has passed one of them and so lies in
    // index 2.
    q.index = 1 + static_cast<int>(std::count_if(track->indexes.begin(), track->indexes.end(),
                                                 [lba](std::uint32_t index) { return index <= lba; }));
    q.relative = static_cast<std::int32_t>(lba - track->start);
    return q;
}

std::array<std::uint8_t, kFormattedQBytes> FormattedQ(const QPosition& position) {
    std::array<std::uint8_t, kFormattedQBytes> q{};
    q[0] = static_cast<std::uint8_t>((position.control & 0x0F) << 4 | 0x01);
    q[1] = Bcd(static_cast<std::uint8_t>(position.track));
    q[2] = Bcd(static_cast<std::uint8_t>(position.index));
    // In the pregap the relative time counts down to INDEX 01.
    const auto relative =
        static_cast<std::uint32_t>(position.relative < 0 ? -position.relative : position.relative);
    PutBcdMsf(q.data() + 3, relative);
    PutBcdMsf(q.data() + 7, position.absolute + kMsfOffset);
    const std::uint16_t crc = SubChannelCrc(std::span(q).first(10));
    q[10] = static_cast<std::uint8_t>(crc >> 8);
    q[11] = static_cast<std::uint8_t>(crc);
    q[15] = position.index == 0 ? 0x80 : 0x00; // P is set in a pause
    return q;
}

std::optional<std::vector<std::uint8_t>> CdTextPacks(const Disc& disc) {
    const auto has = [&disc](std::uint8_t type) {
        return !Field(disc.text, type).empty() ||
               std::any_of(disc.tracks.begin(), disc.tracks.end(),
                           [type](const Track& t) { return !Field(t.text, type).empty(); });
    };
    PackWriter writer;
    for (std::uint8_t type = kPackTitle; type <= kPackTitle + 2; ++type) {
        if (has(type)) {
            writer.AddType(disc, type);
        }
    }
    if (writer.Packs() == 0) {
        return std::vector<std::uint8_t>{};
    }
    // The three size packs count against the block too, so at most 250 text packs fit.
    if (writer.Packs() + 3 > kMaxCdTextPacks) {
        return std::nullopt;
    }
    writer.AddSizeInfo(disc);
    return std::move(writer.bytes);
}

} // namespace kv::sim
