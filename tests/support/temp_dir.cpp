#include "support/temp_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <stdexcept>

QByteArray readWholeFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

qint64 settledFileSize(const QString& path)
{
    QElapsedTimer waited;
    waited.start();
    qint64 last = -2;
    int unchanged = 0;
    while (waited.elapsed() < 10000 && unchanged < 3) {
        const qint64 now = QFileInfo(path).size();
        unchanged = now == last ? unchanged + 1 : 0;
        last = now;
        QThread::msleep(100);
    }
    return last;
}

void waitForFileSize(const QString& path, qint64 size)
{
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(path).size() < size && waited.elapsed() < 10000)
        QThread::msleep(10);
}
