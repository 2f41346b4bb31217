#pragma once
// Time limits of the HTTP push server. Tests shorten them.

struct PushTimeouts {
    int waitSliceMs = 1000; // one wait of a writer for room in the socket
    int stallSlices = 60;   // waits in a row without room before a writer gives its viewer up
    int headLimitMs = 1000; // the response head, sent on the web server's thread
    int codecPollMs = 300;  // between two looks at the codec type
};
