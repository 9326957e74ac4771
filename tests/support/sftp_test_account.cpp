// Makes the SFTP tests' system account before any of them runs (the CTest fixture SftpAccount),
// so that tests started together never make it at the same time. Without root there is nothing
// to do: sshd cannot run and the SFTP tests skip with that reason.
#include "support/sshd_server.h"

#include <unistd.h>

#include <exception>
#include <iostream>

int main()
{
    if (::geteuid() != 0) {
        std::cout << "not root: no account is made, the SFTP tests skip\n";
        return 0;
    }
    try {
        SshdServer::prepareAccount();
    } catch (const std::exception& error) {
        std::cerr << "cannot prepare the SFTP test account: " << error.what() << '\n';
        return 1;
    }
    std::cout << "the SFTP test account " << SshdServer::user().toStdString() << " is ready\n";
    return 0;
}
