#pragma once

// Queues a text mail (kind 4) for the text-mail sender in a free slot of
// shared memory 1245. Subject and body are cut to 99 and 1023 characters.
// 1 when queued; 0 when no slot was free or the slots could not be reached.
// Never blocks.
int SendTextMail(const char* subject, const char* body);
