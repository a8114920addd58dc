/*
 * Builds a zip archive in memory, field by field with the low byte first, and can write it to
 * disk. Each entry adds a local header and its body to the archive and a matching record to a
 * separate directory string. The directory goes in after the last body, followed by the end record
 * that says where it starts. CRC and packed size come from the real data, while flags, method and
 * uncompressed size can be set to contradict it.
 */
#include "support/zip_builder.hpp"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace velmor::testing {

namespace {

void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The low half goes first: 0x04034b50 becomes the bytes 50 4b 03 04, which start with "PK".
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::string raw_deflate(const std::string& data) {
    // Negative window bits ask zlib for a bare deflate stream without its own header and checksum,
    // the form a zip entry holds.
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives room for the worst case, so a single call with Z_FINISH can reach the end
    // of the stream.
    std::string out(deflateBound(&stream, data.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

std::string unicode_path_field(const std::string& stored_name, const std::string& utf8_name) {
    std::string field;
    put16(field, 0x7075);
    // The length counts what follows it: one version byte, four CRC bytes and the name, so a
    // 6-byte name gives 11.
    put16(field, static_cast<std::uint32_t>(5 + utf8_name.size()));
    field.push_back(1);  // version
    put32(field, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(stored_name.data()),
                                                  static_cast<uInt>(stored_name.size()))));
    field += utf8_name;
    return field;
}

std::string build_zip(const std::vector<ZipEntry>& entries) {
    std::string archive;
    std::string directory;
    for (const ZipEntry& entry : entries) {
        const std::string body = entry.deflate ? raw_deflate(entry.data) : entry.data;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
        // An override changes only the number in the headers; the body stays packed as
        // entry.deflate says.
        const std::uint16_t method = entry.method.value_or(entry.deflate ? 8 : 0);
        const std::uint32_t size = entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size()));
        // Taken before the local header is added, because the directory record has to point at
        // that header's first byte.
        const auto offset = static_cast<std::uint32_t>(archive.size());

        auto common = [&](std::string& out, std::size_t extra_size) {
            put16(out, 20);  // version needed
            put16(out, entry.flags);
            put16(out, method);
            put16(out, 0);       // time
            put16(out, 0x21);    // date: 1980-01-01
            put32(out, crc);
            put32(out, static_cast<std::uint32_t>(body.size()));
            put32(out, size);
            put16(out, static_cast<std::uint32_t>(entry.name.size()));
            put16(out, static_cast<std::uint32_t>(extra_size));
        };

        put32(archive, 0x04034b50);
        common(archive, 0);
        archive += entry.name;
        archive += body;

        put32(directory, 0x02014b50);
        // The high byte 3 names Unix as the maker, which tells readers to look for a mode in the
        // external attributes.
        put16(directory, entry.unix_mode ? (3u << 8) | 20 : 20);  // made by Unix or MS-DOS
        common(directory, entry.central_extra.size());
        put16(directory, 0);  // comment length
        put16(directory, 0);  // disk number
        put16(directory, 0);  // internal attributes
        // The mode sits in the upper 16 bits: 040755 is 0x41ED and is written as 0x41ED0000.
        put32(directory, entry.unix_mode ? *entry.unix_mode << 16 : 0);
        put32(directory, offset);
        directory += entry.name;
        directory += entry.central_extra;
    }
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, directory_offset);
    put16(archive, 0);
    return archive;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = build_zip(entries);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Covers a failed open as well, since writing to a stream that did not open leaves it failed.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace velmor::testing
