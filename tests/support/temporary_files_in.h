#pragma once
// Points the temporary-files directory (TMPDIR) elsewhere for the lifetime of the object, so a
// test can see exactly what lands there, apart from other tests running at the same time.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

class TemporaryFilesIn {
public:
    explicit TemporaryFilesIn(const QString& directory)
        : had_(qEnvironmentVariableIsSet("TMPDIR")), saved_(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(directory));
    }
    ~TemporaryFilesIn()
    {
        if (had_)
            qputenv("TMPDIR", saved_);
        else
            qunsetenv("TMPDIR");
    }
    TemporaryFilesIn(const TemporaryFilesIn&) = delete;
    TemporaryFilesIn& operator=(const TemporaryFilesIn&) = delete;

private:
    bool had_;
    QByteArray saved_;
};
