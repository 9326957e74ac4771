// The settings file as the program reads and writes it, from any bytes on disk: reads give the
// value or the default and never more than 2047 characters; writing one key changes what that
// key reads and nothing that any other key of the section reads.
#include "fuzz/fuzz_check.h"
#include "platform/ini/ini_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const std::array<QString, 8> kKeys = {
    QStringLiteral("repeat"), QStringLiteral("server"), QStringLiteral("folder"), QStringLiteral("guest"),
    QStringLiteral("Name"),   QStringLiteral("Parol"),  QStringLiteral("checked"), QStringLiteral("other"),
};
const QString kMain = QStringLiteral("main");
const QString kMissing = QStringLiteral("\x01missing");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // In memory where the system offers it: every write is flushed to the disk, which would
    // make a run on a real disk crawl.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/tervask-fuzz-XXXXXX")
                                                                       : QDir::tempPath() + QStringLiteral("/tervask-fuzz-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("setup.ini"));
    {
        QFile file(path);
        check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "writing the input file");
        check(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == static_cast<qint64>(size),
              "writing the input file");
    }

    TIniFile ini(path);
    std::array<QString, kKeys.size()> before;
    for (size_t i = 0; i < kKeys.size(); ++i) {
        before[i] = ini.ReadString(kMain, kKeys[i], kMissing);
        check(before[i].size() <= 2047, "at most 2047 characters");
        ini.ReadBool(kMain, kKeys[i], true);
    }

    const QString value = QStringLiteral("ftp.example.org:2121");
    try {
        ini.WriteString(kMain, QStringLiteral("server"), value);
    } catch (const EIniFileException&) {
        check(false, "writing a key");
    }
    check(ini.ReadString(kMain, QStringLiteral("server"), kMissing) == value, "the written value reads back");
    for (size_t i = 0; i < kKeys.size(); ++i) {
        if (kKeys[i] != QStringLiteral("server"))
            check(ini.ReadString(kMain, kKeys[i], kMissing) == before[i], "other keys read as before");
    }
    return 0;
}
