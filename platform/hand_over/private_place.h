#pragma once
// Where a start meets the window already running for the same user and folder, made so that no
// other user can take part: the folder of the socket and its lock is usable only by this user,
// anything found in it is checked to belong to this user, and the process at the other end of a
// connection is checked to run as this user.
//
// On POSIX systems the folder is $XDG_RUNTIME_DIR when that is an absolute path to a folder
// owned by the user with mode 0700, otherwise <temporary folder>/tervask-uploader-<user id>,
// created with mode 0700 and checked (without following a symbolic link) to be a folder owned by
// the user; a group or other permission on it is taken away. When that name is taken by another
// user there is no private folder and the hand-over is off for this start. On Windows the socket
// is a named pipe that Qt restricts to the user; there is no folder, and as a pipe's name can be
// taken by any user, the process at the other end is checked by its user's SID.
#include <QString>
#include <QtGlobal>

namespace hand_over {

// Names this user for the socket's name: the numeric user id (on Windows the user name).
QString userKey();

struct Place {
    bool usable = false;
    QString folder;   // empty with `usable`: the system's own name space (Windows pipes)
    QString problem;  // why there is no private folder, when not `usable`
};

// `runtimeDir` is the value of XDG_RUNTIME_DIR, `tempDir` the system's temporary folder.
Place privatePlace(const QString& runtimeDir, const QString& tempDir);
// The same from this process's environment.
Place privatePlaceForThisProcess();

enum class Owner {
    Nobody,    // nothing there
    ThisUser,
    Other,     // another user's, or a symbolic link
};
Owner ownerOf(const QString& path);

// Whether the process at the other end of a connected local socket runs as this user (on
// Windows: whether its token's user SID is this process's; a peer that cannot be examined does
// not).
bool peerIsThisUser(qintptr socketDescriptor);

} // namespace hand_over
