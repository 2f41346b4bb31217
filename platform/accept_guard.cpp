/*
 * Tracks a shortage of descriptors or kernel memory as a state: the first such accept error enters
 * it, the next successful accept leaves it and reports the refusals counted between.
 */
#include "accept_guard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool AcceptGuard::shortage(int err)
{
    // Other errors neither start a shortage nor count towards one.
    if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM)
        return false;
    ++refused_;
    if (!short_) {
        short_ = true;
        std::fprintf(stderr, "%s: accept: %s; new connections wait\n", server_, std::strerror(err));
    }
    return true;
}

void AcceptGuard::accepted()
{
    if (!short_)
        return;
    short_ = false;
    std::fprintf(stderr, "%s: accepting again after %lu refused attempts\n", server_, refused_);
    refused_ = 0;
}
