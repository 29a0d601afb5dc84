/*
 * Writes one tag set into a FLAC, Opus or MP3 file through TagLib. WriteFileTags picks the
 * format's function, which opens the file, replaces the named tags, swaps the cover if the set has
 * one, and saves. FLAC and Opus share SetComments and FlacPicture, while MP3 goes through a
 * property map and its own picture frame. Nothing reaches the file before save, so a failure to
 * open leaves it as it was.
 */
#include "tools/vantaro/ripping/file_tags.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace kv::tools::rip {
namespace {

TagLib::String Utf8(const std::string& text) {
    return TagLib::String(text, TagLib::String::UTF8);
}

// TagLib copies the bytes, so the source may go away afterwards. The size is narrowed to unsigned
// and has to fit it.
TagLib::ByteVector Bytes(const std::vector<std::uint8_t>& data) {
    return TagLib::ByteVector(reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()));
}

// The set's values by name, in the set's order of each name's values.
std::map<std::string, std::vector<std::string>> ValuesByName(const TrackTags& tags) {
    std::map<std::string, std::vector<std::string>> values;
    // Grouping lets a caller clear a name once and then add all its values; clearing per pair
    // would drop the first of two artists.
    for (const auto& [name, value] : tags.comments) {
        values[name].push_back(value);
    }
    return values;
}

// Returns false so that callers can report and leave in one statement; a null error drops the
// text.
bool Fail(std::string* error, std::string why) {
    if (error != nullptr) {
        *error = std::move(why);
    }
    return false;
}

// TagLib does not say why it could not open a file: ask the system first,
// else the file is not of that format.
bool CannotOpen(std::string* error, const std::filesystem::path& path, const char* format) {
    // Asks for both rights because tagging reads the file and then writes it back. A file that
    // passes was refused for its content.
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
        return Fail(error, "cannot open " + path.string() + ": " + std::strerror(errno));
    }
    return Fail(error, path.string() + " is not a valid " + format + " file");
}

// TagLib writes through a FILE*, which leaves the system's errno.
bool CannotSave(std::string* error, const std::filesystem::path& path, int reason) {
    return Fail(error, "cannot save the tags of " + path.string() + ": " +
                           (reason != 0 ? std::strerror(reason) : "the file cannot be written"));
}

// Returns a raw pointer that the caller has to hand to addPicture, which takes ownership.
TagLib::FLAC::Picture* FlacPicture(const CoverImage& cover) {
    auto* picture = new TagLib::FLAC::Picture; // owned by the file or comment it is added to
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(cover.mimeType);
    picture->setData(Bytes(cover.data));
    return picture;
}

void SetComments(TagLib::Ogg::XiphComment& comment, const TrackTags& tags) {
    for (const auto& [name, values] : ValuesByName(tags)) {
        // Clears the old values once per name; the adds below then do not replace, so several
        // values of one name all stay.
        comment.removeFields(name);
        for (const auto& value : values) {
            comment.addField(name, Utf8(value), /*replace=*/false);
        }
    }
}

// ID3 keeps "track of total" in one frame; TagLib maps TRACKNUMBER to it.
void JoinNumberAndTotal(TagLib::PropertyMap& map, const char* number, const char* total) {
    // Joins only when both are present: "3" and "12" become "3/12". The total is then erased so
    // that it is not also saved as a separate tag. With either one missing, the map stays as it
    // is.
    if (map.contains(number) && map.contains(total) && !map[number].isEmpty() && !map[total].isEmpty()) {
        map[number] = TagLib::StringList(map[number].front() + "/" + map[total].front());
        map.erase(total);
    }
}

bool TagMp3(const std::filesystem::path& path, const TrackTags& tags, std::string* error) {
    TagLib::MPEG::File file(path.c_str(), /*readProperties=*/false);
    // TagLib takes any file for MP3; one without an audio frame is not.
    if (!file.isValid() || file.readOnly() || file.firstFrameOffset() < 0) {
        return CannotOpen(error, path, "MP3");
    }
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(/*create=*/true);
    // Starts from the tags already in the file, because setProperties drops text tags that its map
    // lacks.
    TagLib::PropertyMap map = tag->properties();
    for (const auto& [name, values] : ValuesByName(tags)) {
        TagLib::StringList list;
        for (const auto& value : values) {
            list.append(Utf8(value));
        }
        map.replace(name, list);
    }
    // Runs after the new values are in the map, so it joins those and not the ones they replaced.
    JoinNumberAndTotal(map, "TRACKNUMBER", "TRACKTOTAL");
    JoinNumberAndTotal(map, "DISCNUMBER", "DISCTOTAL");
    tag->setProperties(map);
    if (tags.picture) {
        // Removes every attached picture, not just a front cover. A set without a picture leaves
        // the file's own in place.
        tag->removeFrames("APIC");
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame; // owned by the tag
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        frame->setMimeType(tags.picture->mimeType);
        frame->setPicture(Bytes(tags.picture->data));
        tag->addFrame(frame);
    }
    // Cleared so that an older error is not reported as the reason for this save.
    errno = 0;
    // Saves only the ID3v2.4 tag and strips other kinds, such as ID3v1 and APE, which could
    // otherwise show outdated values.
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4)) {
        return CannotSave(error, path, errno);
    }
    return true;
}

bool TagFlac(const std::filesystem::path& path, const TrackTags& tags, std::string* error) {
    TagLib::FLAC::File file(path.c_str(), /*readProperties=*/false);
    if (!file.isValid() || file.readOnly()) {
        return CannotOpen(error, path, "FLAC");
    }
    // Creates the comment block when the file has none, so the reference is valid.
    SetComments(*file.xiphComment(/*create=*/true), tags);
    if (tags.picture) {
        file.removePictures();
        // The file owns the picture from here on and frees it.
        file.addPicture(FlacPicture(*tags.picture));
    }
    errno = 0;
    if (!file.save()) {
        return CannotSave(error, path, errno);
    }
    return true;
}

bool TagOpus(const std::filesystem::path& path, const TrackTags& tags, std::string* error) {
    TagLib::Ogg::Opus::File file(path.c_str(), /*readProperties=*/false);
    // The tag is checked here because the calls below use it without another test.
    if (!file.isValid() || file.readOnly() || file.tag() == nullptr) {
        return CannotOpen(error, path, "Opus");
    }
    SetComments(*file.tag(), tags);
    if (tags.picture) {
        // Clears the old pictures first, since addPicture adds to them.
        file.tag()->removeAllPictures();
        file.tag()->addPicture(FlacPicture(*tags.picture));
    }
    errno = 0;
    if (!file.save()) {
        return CannotSave(error, path, errno);
    }
    return true;
}

} // namespace

bool WriteFileTags(TaggedFormat format, const std::filesystem::path& path, const TrackTags& tags,
                   std::string* error) {
    switch (format) {
    case TaggedFormat::Flac:
        return TagFlac(path, tags, error);
    case TaggedFormat::Opus:
        return TagOpus(path, tags, error);
    case TaggedFormat::Mp3:
        // MP3 leaves the switch for the call below, so the function has a return on every path.
        break;
    }
    return TagMp3(path, tags, error);
}

} // namespace kv::tools::rip
