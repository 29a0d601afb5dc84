// kv_mock_sr: runs a command against CD drives that the kernel interface
// presents as real. A umockdev test bed gives the command's process a sysfs
// tree (/sys/class/block/srN/device -> .../H:C:T:L with vendor, model, rev)
// and /dev/srN nodes; every SG_IO on a node is answered by a virtual drive
// made from a drive spec, so the product's own Linux backend (the sysfs scan,
// open(2) of /dev/srN, the SG_IO marshalling) runs unchanged, seeded faults
// and all.
//
//   kv_mock_sr [--drive srN@H:C:T:L=SPEC]... [--gone srN@COUNT=ERRNO|TIMEOUT]...
//              [--sense srN@COUNT=KK/AA/QQ]...
//              [--open-error srN=ERRNO]... [--group srN=GROUP]... [--link NAME=srN]...
//              -- COMMAND [ARG]...
//
// --gone: after COUNT SG_IO requests every further ioctl on the node fails
// with ERRNO (ENODEV, EIO), as when a drive is unplugged mid-rip; with
// TIMEOUT every further SG_IO ends with the host status of a time-out.
// --sense: after COUNT SG_IO requests every command ends in CHECK CONDITION
// with that sense key, code and qualifier (hex), as a drive in trouble.
// --open-error: open(2) of the node fails with ERRNO (EACCES, EBUSY,
// ENOMEDIUM), through the tests' own open shim (kv_open_fault), since a
// file in the test bed opens for anyone, root included.
// --group: the node's group, as the device's permissions would show it.
// --link: /dev/NAME, a symbolic link to the node (as udev makes /dev/cdrom).
//
// The exit status is the command's (128 + signal when a signal ended it).
#include <grp.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/drive_spec.h"
#include "sim/virtual_drive.h"

namespace {

using kv::platform::PassThroughRequest;
using kv::platform::PassThroughResult;
namespace syserr = kv::platform::syserr;

struct MockDrive {
    std::string node; // "sr0"
    unsigned host = 0, channel = 0, target = 0, lun = 0;
    std::shared_ptr<kv::sim::VirtualDrive> drive;
    std::optional<int> goneAfter;  // SG_IO requests answered before it vanishes
    int goneErrno = ENODEV;        // 0: SG_IO times out instead
    std::optional<int> senseAfter; // SG_IO requests answered before the sense below
    std::array<std::uint8_t, 3> sense{};
    std::atomic<int> requests{0};
};

struct Arguments {
    std::vector<std::unique_ptr<MockDrive>> drives;
    std::vector<std::string> openErrors; // "/dev/sr0=EACCES"
    std::map<std::string, std::string> groups;
    std::map<std::string, std::string> links; // "cdrom" -> "sr1"
    std::vector<char*> command;
};

std::optional<int> ErrnoNamed(const std::string& name) {
    static const std::map<std::string, int> kNames = {
        {"EACCES", EACCES}, {"EBUSY", EBUSY}, {"ENOMEDIUM", ENOMEDIUM},
        {"ENODEV", ENODEV}, {"EIO", EIO},     {"ENXIO", ENXIO}};
    const auto it = kNames.find(name);
    return it == kNames.end() ? std::nullopt : std::optional<int>(it->second);
}

[[noreturn]] void Usage(const std::string& why) {
    std::fprintf(stderr, "kv_mock_sr: %s\n", why.c_str());
    std::exit(2);
}

MockDrive* DriveNamed(Arguments& arguments, const std::string& node) {
    for (auto& drive : arguments.drives) {
        if (drive->node == node) {
            return drive.get();
        }
    }
    Usage("no drive " + node);
}

// "sr0@2:0:0:0=demo,jitter=2"
void AddDrive(Arguments& arguments, const std::string& text) {
    auto mock = std::make_unique<MockDrive>();
    const auto at = text.find('@');
    const auto equals = text.find('=');
    char extra = 0;
    if (at == std::string::npos || equals == std::string::npos || equals < at ||
        std::sscanf(text.substr(at + 1, equals - at - 1).c_str(), "%u:%u:%u:%u%c", &mock->host,
                    &mock->channel, &mock->target, &mock->lun, &extra) != 4) {
        Usage("bad --drive " + text);
    }
    mock->node = text.substr(0, at);
    auto parsed = kv::sim::ParseDriveSpec(text.substr(equals + 1));
    if (!parsed) {
        Usage("bad drive spec: " + parsed.error);
    }
    mock->drive = *parsed.value;
    arguments.drives.push_back(std::move(mock));
}

Arguments ParseArguments(int argc, char** argv) {
    Arguments arguments;
    int i = 1;
    for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        const auto equals = value.find('=');
        const std::string left = value.substr(0, equals);
        const std::string right = equals == std::string::npos ? "" : value.substr(equals + 1);
        if (option == "--drive") {
            AddDrive(arguments, value);
        } else if (option == "--gone") {
            const auto at = left.find('@');
            MockDrive* drive = DriveNamed(arguments, left.substr(0, at));
            const auto error = right == "TIMEOUT" ? std::optional<int>(0) : ErrnoNamed(right);
            if (at == std::string::npos || !error) {
                Usage("bad --gone " + value);
            }
            drive->goneAfter = std::atoi(left.c_str() + at + 1);
            drive->goneErrno = *error;
        } else if (option == "--sense") {
            const auto at = left.find('@');
            MockDrive* drive = DriveNamed(arguments, left.substr(0, at));
            unsigned key = 0, asc = 0, ascq = 0;
            if (at == std::string::npos || std::sscanf(right.c_str(), "%x/%x/%x", &key, &asc, &ascq) != 3) {
                Usage("bad --sense " + value);
            }
            drive->senseAfter = std::atoi(left.c_str() + at + 1);
            drive->sense = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(asc),
                            static_cast<std::uint8_t>(ascq)};
        } else if (option == "--open-error") {
            DriveNamed(arguments, left);
            if (!ErrnoNamed(right)) {
                Usage("bad --open-error " + value);
            }
            arguments.openErrors.push_back("/dev/" + value);
        } else if (option == "--group") {
            DriveNamed(arguments, left);
            arguments.groups[left] = right;
        } else if (option == "--link") {
            DriveNamed(arguments, right);
            arguments.links[left] = right;
        } else {
            Usage("unknown option " + option);
        }
    }
    if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
        Usage("no command after --");
    }
    for (++i; i < argc; ++i) {
        arguments.command.push_back(argv[i]);
    }
    arguments.command.push_back(nullptr);
    return arguments;
}

// The kernel's view of one drive: the SCSI device with its INQUIRY texts,
// the block device below it, and the node.
std::string SysfsDescription(const MockDrive& mock, int minor) {
    char address[64];
    std::snprintf(address, sizeof address, "%u:%u:%u:%u", mock.host, mock.channel, mock.target, mock.lun);
    const std::string device = "/devices/pci0000:00/0000:00:1f.2/host" + std::to_string(mock.host) +
                               "/target" + std::to_string(mock.host) + ":" + std::to_string(mock.channel) +
                               ":" + std::to_string(mock.target) + "/" + address;
    const auto& personality = mock.drive->personality();
    return "P: " + device + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nA: vendor=" + personality.vendor +
           "\nA: model=" + personality.product + "\nA: rev=" + personality.revision + "\nA: type=5\n\n" +
           "P: " + device + "/block/" + mock.node + "\nN: " + mock.node +
           "\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/" + mock.node + "\nL: device=../../../" +
           address + "\nA: dev=11:" + std::to_string(minor) + "\n";
}

// Copies the result of a pass-through into the sg header as the sg driver
// fills it: transport trouble in host_status, a SCSI status with its sense.
// Returns the errno of a request that never reached the drive, else 0.
int FillHeader(sg_io_hdr_t& header, const PassThroughResult& result, std::uint8_t* sense) {
    constexpr unsigned short kDidNoConnect = 0x01, kDidTimeOut = 0x03, kDidError = 0x07;
    constexpr unsigned short kDriverSense = 0x08;
    header.host_status = 0;
    header.driver_status = 0;
    header.status = 0;
    header.masked_status = 0;
    header.sb_len_wr = 0;
    header.resid = 0;
    if (!result.osSuccess) {
        switch (result.systemError) {
        case syserr::kSemTimeout:
            header.host_status = kDidTimeOut;
            return 0;
        case syserr::kDeviceNotConnected:
            header.host_status = kDidNoConnect;
            return 0;
        case syserr::kInvalidHandle:
            return EBADF;
        case syserr::kInvalidParameter:
            return EINVAL;
        default:
            header.host_status = kDidError;
            return 0;
        }
    }
    header.status = result.scsiStatus;
    header.masked_status = static_cast<unsigned char>(result.scsiStatus >> 1);
    const auto senseLength = std::min<unsigned>(result.senseLength, header.mx_sb_len);
    if (senseLength > 0 && sense != nullptr) {
        std::memcpy(sense, result.sense.data(), senseLength);
        header.sb_len_wr = static_cast<unsigned char>(senseLength);
        header.driver_status = kDriverSense;
    }
    header.resid = static_cast<int>(result.residual);
    return 0;
}

template <class T>
T* Resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t length, UMockdevIoctlData** out) {
    GError* error = nullptr;
    *out = umockdev_ioctl_data_resolve(parent, offset, length, &error);
    if (*out == nullptr) {
        g_clear_error(&error);
        return nullptr;
    }
    return reinterpret_cast<T*>((*out)->data);
}

// The virtual drive's answer, unless the drive is set to time out or to be
// in trouble by now.
PassThroughResult Answer(MockDrive& mock, const PassThroughRequest& request) {
    const int served = mock.requests++;
    PassThroughResult result;
    if (mock.goneAfter && mock.goneErrno == 0 && served >= *mock.goneAfter) {
        result.systemError = syserr::kSemTimeout;
        return result;
    }
    if (mock.senseAfter && served >= *mock.senseAfter) {
        result.osSuccess = true;
        result.scsiStatus = kv::platform::kScsiStatusCheckCondition;
        result.senseLength = 18;
        result.sense[0] = 0x70;
        result.sense[2] = mock.sense[0];
        result.sense[7] = 10;
        result.sense[12] = mock.sense[1];
        result.sense[13] = mock.sense[2];
        result.residual = request.dataLength;
        return result;
    }
    return mock.drive->Execute(request);
}

// One SG_IO: the command block, the data and the sense buffer live in the
// client's memory; umockdev copies them here and back.
int ServeSgIo(MockDrive& mock, UMockdevIoctlData* argument) {
    UMockdevIoctlData *headerData = nullptr, *cdbData = nullptr, *bufferData = nullptr, *senseData = nullptr;
    auto* header = Resolve<sg_io_hdr_t>(argument, 0, sizeof(sg_io_hdr_t), &headerData);
    if (header == nullptr) {
        return EFAULT;
    }
    if (header->interface_id != 'S' || header->cmd_len == 0 || header->cmd_len > 16) {
        return EINVAL;
    }
    PassThroughRequest request;
    const auto* cdb =
        Resolve<std::uint8_t>(headerData, offsetof(sg_io_hdr_t, cmdp), header->cmd_len, &cdbData);
    if (cdb == nullptr) {
        return EFAULT;
    }
    std::memcpy(request.cdb.data(), cdb, header->cmd_len);
    request.cdbLength = header->cmd_len;
    request.timeoutSeconds = static_cast<std::uint32_t>((std::uint64_t{header->timeout} + 999) / 1000);
    if (header->dxfer_direction != SG_DXFER_NONE && header->dxfer_len > 0) {
        request.data =
            Resolve<std::uint8_t>(headerData, offsetof(sg_io_hdr_t, dxferp), header->dxfer_len, &bufferData);
        if (request.data == nullptr) {
            return EFAULT;
        }
        request.dataLength = header->dxfer_len;
        request.direction = header->dxfer_direction == SG_DXFER_TO_DEV ? kv::platform::DataDirection::Out
                                                                       : kv::platform::DataDirection::In;
    }
    std::uint8_t* sense = nullptr;
    if (header->mx_sb_len > 0) {
        sense = Resolve<std::uint8_t>(headerData, offsetof(sg_io_hdr_t, sbp), header->mx_sb_len, &senseData);
    }
    return FillHeader(*header, Answer(mock, request), sense);
}

// The kernel's own TOC ioctls (the CD-audio length service uses them) read
// the drive's table of contents with READ TOC in MSF form.
std::vector<std::uint8_t> ReadTocMsf(MockDrive& mock) {
    std::vector<std::uint8_t> toc(804);
    PassThroughRequest request;
    request.cdb = {0x43, 0x02, 0, 0, 0, 0, 0, 0x03, 0x24};
    request.cdbLength = 10;
    request.direction = kv::platform::DataDirection::In;
    request.data = toc.data();
    request.dataLength = static_cast<std::uint32_t>(toc.size());
    const PassThroughResult result = mock.drive->Execute(request);
    if (!result.osSuccess || result.scsiStatus != 0) {
        return {};
    }
    const std::size_t length = std::min<std::size_t>(toc.size(), 2u + (toc[0] << 8 | toc[1]));
    toc.resize(std::max<std::size_t>(length, 4));
    return toc;
}

int ServeTocHeader(MockDrive& mock, UMockdevIoctlData* argument) {
    UMockdevIoctlData* data = nullptr;
    auto* header = Resolve<cdrom_tochdr>(argument, 0, sizeof(cdrom_tochdr), &data);
    const auto toc = ReadTocMsf(mock);
    if (header == nullptr || toc.empty()) {
        return header == nullptr ? EFAULT : EIO;
    }
    header->cdth_trk0 = toc[2];
    header->cdth_trk1 = toc[3];
    return 0;
}

int ServeTocEntry(MockDrive& mock, UMockdevIoctlData* argument) {
    UMockdevIoctlData* data = nullptr;
    auto* entry = Resolve<cdrom_tocentry>(argument, 0, sizeof(cdrom_tocentry), &data);
    if (entry == nullptr) {
        return EFAULT;
    }
    const auto toc = ReadTocMsf(mock);
    for (std::size_t at = 4; at + 8 <= toc.size(); at += 8) {
        if (toc[at + 2] == entry->cdte_track) {
            entry->cdte_adr = (toc[at + 1] >> 4) & 0x0F;
            entry->cdte_ctrl = toc[at + 1] & 0x0F;
            entry->cdte_format = CDROM_MSF;
            entry->cdte_addr.msf.minute = toc[at + 5];
            entry->cdte_addr.msf.second = toc[at + 6];
            entry->cdte_addr.msf.frame = toc[at + 7];
            return 0;
        }
    }
    return EIO;
}

gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto& mock = *static_cast<MockDrive*>(user);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    int error = ENOTTY;
    if (mock.goneAfter && mock.goneErrno != 0 && mock.requests.load() >= *mock.goneAfter) {
        error = mock.goneErrno;
    } else if (request == SG_IO) {
        error = ServeSgIo(mock, argument);
    } else if (request == CDROMREADTOCHDR) {
        error = ServeTocHeader(mock, argument);
    } else if (request == CDROMREADTOCENTRY) {
        error = ServeTocEntry(mock, argument);
    }
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
    return TRUE;
}

std::string Join(const std::vector<std::string>& parts, char separator) {
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : std::string(1, separator)) + part;
    }
    return text;
}

// The open shim beside this program, when it is asked for.
std::string Preloads(const Arguments& arguments, const char* self) {
    std::vector<std::string> libraries;
    if (!arguments.openErrors.empty()) {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        const auto directory = ec ? std::filesystem::path(self).parent_path() : exe.parent_path();
        libraries.push_back((directory / "libkv_open_fault.so").string());
    }
    libraries.push_back("libumockdev-preload.so.0");
    return Join(libraries, ':');
}

int RunCommand(const Arguments& arguments, const char* self) {
    setenv("LD_PRELOAD", Preloads(arguments, self).c_str(), 1);
    if (!arguments.openErrors.empty()) {
        setenv("KV_OPEN_FAULTS", Join(arguments.openErrors, ';').c_str(), 1);
    }
    // The sanitizer runtime of a sanitized command need not come first: the
    // preloaded libraries only wrap file and ioctl calls.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") +
                                (asan != nullptr && *asan != 0 ? ":" : "") + "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    const pid_t child = fork();
    if (child == 0) {
        execvp(arguments.command[0], arguments.command.data());
        std::fprintf(stderr, "kv_mock_sr: cannot run %s: %s\n", arguments.command[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char** argv) {
    Arguments arguments = ParseArguments(argc, argv);
    UMockdevTestbed* testbed = umockdev_testbed_new();
    int minor = 0;
    for (auto& mock : arguments.drives) {
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, SysfsDescription(*mock, minor++).c_str(), &error)) {
            Usage(std::string("cannot add ") + mock->node + ": " + error->message);
        }
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(HandleIoctl), mock.get());
        const std::string node = "/dev/" + mock->node;
        if (!umockdev_testbed_attach_ioctl(testbed, node.c_str(), handler, &error)) {
            Usage("cannot serve the ioctls of " + node + ": " + error->message);
        }
        if (const auto group = arguments.groups.find(mock->node); group != arguments.groups.end()) {
            const struct group* entry = getgrnam(group->second.c_str());
            gchar* root = umockdev_testbed_get_root_dir(testbed);
            const std::string file = std::string(root) + node;
            g_free(root);
            if (entry == nullptr || chown(file.c_str(), static_cast<uid_t>(-1), entry->gr_gid) != 0) {
                Usage("cannot give " + node + " the group " + group->second);
            }
            chmod(file.c_str(), 0660);
        }
    }
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    for (const auto& [name, node] : arguments.links) {
        const std::string link = std::string(root) + "/dev/" + name;
        if (symlink(node.c_str(), link.c_str()) != 0) {
            Usage("cannot make " + link);
        }
    }
    g_free(root);
    const int status = RunCommand(arguments, argv[0]);
    g_object_unref(testbed);
    return status;
}
