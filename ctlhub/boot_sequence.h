#pragma once

// ctlhub's start-up, up to the apply loop: the board's bus timing, the store
// and every IPC object, the account password, the event engine, and the device
// brought up from the stored settings.
namespace hub {

// 0, or -1 when the store or an IPC object cannot be created (ctlhub then ends).
int StartDevice();

// The subject and body of the mail queued after every boot.
void rebootMailTexts(char* subject, int subjectSize, char* body, int bodySize);

} // namespace hub
