/*
 * Reads and writes image files. Loading reads the whole file and hands it to LoadFromBytes, with
 * any short or failed read giving an empty image; saving stamps the header, then writes each
 * present section in order.
 */
#include <cstring>
#include <memory>

#include "description/dxdimage.h"
#include "util/kwfile.h"
#include "win/files.h"

namespace Kwpf {

DxdImage* DxdImage::LoadFromFile(const std::u16string& path) {
    DWORD size = GetFileSizeByName(path);
    // A file no larger than the header cannot hold an image, so an empty one is returned.
    if (size <= kDxdHeaderSize) return new DxdImage();
    CKwFile file;
    if (!file.Open(path, CKwFile::kModeRead)) return new DxdImage();
    std::vector<uint8_t> bytes(size);
    DWORD total = 0;
    while (total < size) {
        DWORD got = file.Read(bytes.data() + total, size - total);
        if (got == 0) break;
        total += got;
    }
    file.Close();
    if (total != size) return new DxdImage();
    return LoadFromBytes(std::move(bytes));
}

bool DxdImage::SaveToFile(const std::u16string& path, uint32_t hash) {
    std::memcpy(header->magic, "CDXD", 4);
    header->fileSetHash = hash;
    return WriteBlocks(path);
}

bool DxdImage::WriteBlocks(const std::u16string& path) {
    WIN32_FIND_DATAW before{};
    // The old time is read before opening, since opening to write can change it.
    bool existed = FindFileData(path, &before);
    CKwFile file;
    if (!file.Open(path, CKwFile::kModeWrite)) return false;
    uint64_t written = 0;
    // Never writes more header bytes than the structure holds, even if headerSize claims more.
    DWORD headerBytes = header->headerSize < sizeof(DxdImageHeader) ? header->headerSize : sizeof(DxdImageHeader);
    written += file.Write(header, headerBytes);
    if (nodes) written += file.Write(nodes, header->nodeCount * static_cast<DWORD>(sizeof(DxdNode)));
    if (offsets) written += file.Write(offsets, header->stringCount * 4);
    if (pool) written += file.Write(pool, header->poolSize);
    // A rewritten cache keeps the old file's time, so the file set it was built for stays the same.
    if (existed) SetFileTime(file.GetHandle(), nullptr, nullptr, &before.ftLastWriteTime);
    file.Close();
    // Success needs the bytes written to equal totalSize, so a short write of any section fails.
    return written == header->totalSize;
}

}  // namespace Kwpf
