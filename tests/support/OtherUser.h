// Another user of the machine, made with useradd for one test and removed after it: the
// careless or hostile neighbour on a shared machine. Only root can make one.
#pragma once

#include <string>

#include <sys/types.h>

class OtherUser
{
public:
    OtherUser();
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // Whether the user was made; why not, when it was not (not root, no useradd).
    bool Made() const { return uid_ != uid_t(-1); }
    const std::string& WhyNot() const { return whyNot_; }
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }

    // Runs \a command through /bin/sh as this user, with no other group; its exit code.
    int Run(const std::string& command) const;

private:
    std::string name_;
    std::string whyNot_;
    uid_t uid_ = uid_t(-1);
    gid_t gid_ = gid_t(-1);
};
