/*
 * Walks the chunk headers of a RIFF, RF64/BW64 or Wave64 file to find its format, the extent of
 * its data and any MD5 chunk, reading the FileInput at explicit offsets. read_wave_layout tells
 * the family from the first 40 bytes, then steps from chunk to chunk. parse_fmt fills the format
 * fields, while the walk itself fills data, declared_data_size and md5. An RF64 ds64 chunk is
 * remembered, so a later data chunk with the size 0xFFFFFFFF takes its 64-bit size from there.
 */
#include "audio/wave_layout.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

namespace oskvel {

namespace {

// Little-endian reads from raw bytes; the caller must supply 2, 4 or 8 readable bytes.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }
std::uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

// Wave64 names each chunk by a GUID; those of the RIFF chunks it shares are the four characters
// of the RIFF name followed by these twelve bytes.
constexpr std::array<unsigned char, 12> W64_SUFFIX = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                                      0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr std::array<unsigned char, 16> W64_RIFF = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct Reader {
    FileInput& input;
    // Up to `n` bytes at `pos` into `out`; how many the file had.
    std::size_t at(std::uint64_t pos, unsigned char* out, std::size_t n) {
        return input.read(pos, std::span(reinterpret_cast<char*>(out), n));
    }
};

// Reads the WAVEFORMAT fields at fixed offsets: tag 0, channels 2, rate 4, block align 12, bits
// 14. The extensible form adds valid bits at 18, where 0 keeps wBitsPerSample, and takes the tag
// from the first two bytes of the subformat at 24. Stereo with block_align 6 gives container_bits
// 24.
bool parse_fmt(const unsigned char* p, std::size_t size, WaveLayout& layout) {
    if (size < 16) return false;
    layout.format_tag = le16(p);
    layout.channels = le16(p + 2);
    layout.sample_rate = le32(p + 4);
    layout.block_align = le16(p + 12);
    const std::uint16_t bits = le16(p + 14);
    layout.valid_bits = bits;
    if (layout.format_tag == WAVE_FORMAT_EXTENSIBLE) {
        if (size < 40) return false;
        if (le16(p + 18) != 0) layout.valid_bits = le16(p + 18);
        layout.format_tag = le16(p + 24);
    }
    // Zero channels, or a block_align that the channel count does not divide evenly, rejects the
    // whole layout.
    if (layout.channels == 0 || layout.block_align % layout.channels != 0) return false;
    layout.container_bits = static_cast<std::uint16_t>(layout.block_align / layout.channels * 8);
    return true;
}

}  // namespace

std::optional<WaveLayout> read_wave_layout(FileInput& input) {
    Reader reader{input};
    // 40 bytes cover both the 12-byte RIFF header and the 40-byte Wave64 header with its form
    // type.
    std::array<unsigned char, 40> head{};
    const std::size_t got = reader.at(0, head.data(), head.size());
    WaveLayout layout;
    std::uint64_t pos = 0;
    bool rf64 = false;
    if (got >= 12 && std::string_view(reinterpret_cast<const char*>(head.data() + 8), 4) == "WAVE") {
        const std::string_view magic(reinterpret_cast<const char*>(head.data()), 4);
        if (magic != "RIFF" && magic != "RF64" && magic != "BW64") return std::nullopt;
        // Only RF64 and BW64 honour a ds64 chunk; in plain RIFF one is ignored.
        rf64 = magic != "RIFF";
        pos = 12;
    } else if (got == 40 && std::equal(W64_RIFF.begin(), W64_RIFF.end(), head.begin()) &&
               std::memcmp(head.data() + 24, "wave", 4) == 0 &&
               std::equal(W64_SUFFIX.begin(), W64_SUFFIX.end(), head.begin() + 28)) {
        layout.wave64 = true;
        pos = 40;
    } else {
        return std::nullopt;
    }

    // A RIFF chunk header is a four-character id and a 32-bit payload size. A Wave64 header is a
    // 16-byte GUID and a 64-bit size that includes the 24-byte header.
    const std::size_t header_size = layout.wave64 ? 24 : 8;
    bool have_fmt = false;
    bool have_data = false;
    std::optional<std::uint64_t> ds64_data_size;
    for (int chunks = 0; chunks < MAX_WAVE_CHUNKS; ++chunks) {
        std::array<unsigned char, 24> header{};
        if (reader.at(pos, header.data(), header_size) < header_size) break;
        std::string_view id(reinterpret_cast<const char*>(header.data()), 4);
        std::uint64_t payload_size = 0;
        if (layout.wave64) {
            // A GUID without the shared suffix gets an empty id, so no branch below takes it, but
            // the walk still steps over it.
            if (!std::equal(W64_SUFFIX.begin(), W64_SUFFIX.end(), header.begin() + 4)) id = "";
            const std::uint64_t total = le64(header.data() + 16);
            if (total < 24) break;
            payload_size = total - 24;
        } else {
            payload_size = le32(header.data() + 4);
        }
        const std::uint64_t payload = pos + header_size;

        if (id == "ds64" && rf64 && payload_size >= 16) {
            std::array<unsigned char, 16> ds64{};
            if (reader.at(payload, ds64.data(), ds64.size()) == ds64.size()) ds64_data_size = le64(ds64.data() + 8);
        } else if (id == "fmt " && !have_fmt) {
            std::array<unsigned char, 40> fmt{};
            const std::size_t n = reader.at(payload, fmt.data(), std::min<std::uint64_t>(payload_size, fmt.size()));
            if (!parse_fmt(fmt.data(), n, layout)) return std::nullopt;
            have_fmt = true;
        } else if (id == "data" && !have_data) {
            // Without a preceding ds64, a size of 0xFFFFFFFF stays as it is and is then cut to the
            // bytes the file holds.
            if (rf64 && payload_size == 0xFFFFFFFF && ds64_data_size) payload_size = *ds64_data_size;
            const std::uint64_t available = input.size() > payload ? input.size() - payload : 0;
            layout.data = ByteRange{payload, std::min(payload_size, available)};
            // Wave64 sizes are 64 bits wide, so only in the RIFF family is 0xFFFFFFFF treated as
            // no declared size.
            if (payload_size != 0 && (layout.wave64 || payload_size != 0xFFFFFFFF)) {
                layout.declared_data_size = payload_size;
            }
            have_data = true;
        } else if (id == "MD5 " && !layout.md5 && payload_size >= 16) {
            std::array<unsigned char, 16> md5{};
            if (reader.at(payload, md5.data(), md5.size()) == md5.size()) layout.md5 = md5;
        }
        if (have_fmt && have_data && layout.md5) break;

        // RIFF pads a chunk of odd size with a byte; Wave64 aligns every chunk to 8 bytes.
        if (payload >= input.size() || payload_size >= input.size() - payload) break;
        std::uint64_t next = payload + payload_size;
        // A Wave64 chunk ending at byte 45 is followed by one at 48; a RIFF chunk of 7 payload
        // bytes takes 8.
        next = layout.wave64 ? (next + 7) / 8 * 8 : next + (payload_size & 1);
        // A next position that is not past this one, or that lies at or past the end of the file,
        // stops the walk, so no chunk is visited twice.
        if (next <= pos || next >= input.size()) break;
        pos = next;
    }
    // A read error anywhere voids the layout, even when both chunks were found.
    if (input.error() || !have_fmt || !have_data) return std::nullopt;
    return layout;
}

}  // namespace oskvel
