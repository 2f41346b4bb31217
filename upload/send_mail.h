#pragma once
// The mail sender object: delivers its job as one multipart mail (text part,
// then the JPEG or clip attachments) to smtp server 1, else server 2.
#include "mail_delivery.h"
#include "send_object.h"
#include "smtp.h"

class SendMail : public Thread, public SendObject {
public:
    explicit SendMail(upload::StoreLookup lookup = upload::liveStoreValue);
    ~SendMail() override;

    // Binds the smtp and alarmbasic settings and starts the thread.
    void Initial() override;
    // Releases the start signal.
    void StartSend0() override;
    void setSubject(const char* text);
    void setTextContent(const char* text);

    upload::MailServer server[2];
    smtp client;
    char subject[100] = {};
    char textContent[100] = {};

protected:
    int Execute(void* arg) override;
    void Wake() override { WakeForStop(); }

private:
    bool SendAttachments();
    bool SendJpegPart(int image);
};
