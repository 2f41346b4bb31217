#pragma once
// The FTP sender object: stores its job's files (the JPEGs or the clip) in the
// folder of ftp server 1, else server 2.
#include "ftp.h"
#include "send_object.h"

class SendFTP : public Thread, public SendObject {
public:
    explicit SendFTP(upload::StoreLookup lookup = upload::liveStoreValue);
    ~SendFTP() override;

    // Binds the ftp and alarmbasic settings and starts the thread.
    void Initial() override;
    // Releases the start signal.
    void StartSend0() override;

    struct Server {
        const char* address = nullptr;
        const char* port = nullptr;
        const char* user = nullptr;
        const char* password = nullptr;
        const char* folder = nullptr;
        const char* passive = nullptr;
    };
    Server server[2];
    ftp client;

protected:
    int Execute(void* arg) override;
    void Wake() override { WakeForStop(); }

private:
    bool SendTo(const Server& to);
    bool StoreMaterial();
};
