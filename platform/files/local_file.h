#pragma once
// The local file a store sends: opened once for reading (other readers and writers keep their
// access, as POSIX files always allow and the Windows share flags grant), its size taken at
// opening. The size is what the store announces; a file that shrinks meanwhile ends the store
// with "No data to read.".
#include "platform/files/files.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>

class LocalFile {
public:
    // Throws EFOpenError("Cannot open file "<path>". <reason>") when the path cannot be read,
    // a folder included, and EIdNotRegularFile for a pipe, a device or a socket (opened without
    // blocking, so a named pipe without a writer cannot hold the caller).
    explicit LocalFile(const QString& path);
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    qint64 size() const { return size_; }
    // The size and modification time the open file has now, read through its handle (so it is
    // the file being sent, whatever has happened to its name since). Throws EIdFileReadError.
    LocalFileStamp stamp() const;
    // Moves the read position to `offset` from the start. Throws EIdFileReadError.
    void seek(qint64 offset);
    // Reads up to `capacity` bytes; 0 at the end of the file. Throws EIdFileReadError.
    std::size_t read(char* buffer, std::size_t capacity);

private:
    QString path_;
#ifdef Q_OS_WIN
    void* handle_ = nullptr; // the file's HANDLE; <windows.h> stays out of this header
#else
    int fd_ = -1;
#endif
    qint64 size_ = 0;
};
