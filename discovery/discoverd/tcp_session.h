#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a TCP connection of the discovery protocol needs from the device.
class TcpBackend {
public:
    virtual ~TcpBackend() = default;
    virtual uint32_t randomNumber() = 0;
    // The text dump; "" when the store cannot be read.
    virtual std::string textDump() = 0;
    // The secret the production tool's proof is made with.
    virtual std::string adminPassword() = 0;
    // Writes the production flag, then the burn-in time; true when both were written.
    virtual bool productionWrite(uint32_t flag, uint32_t burnTime) = 0;
};

// One connection: requests are framed by their command byte (a production write
// is one frame of fixed length, every other command one byte), so a request
// split over several reads or several requests in one read are served alike.
class TcpSession {
public:
    explicit TcpSession(TcpBackend& backend) : backend_(backend) {}

    // Takes received bytes; returns the replies to every request now complete.
    std::vector<uint8_t> feed(const uint8_t* data, size_t length);
    bool greeted() const { return greeted_; }

private:
    void serve(const uint8_t* frame, std::vector<uint8_t>& out);
    bool proofHolds(const uint8_t* frame);

    TcpBackend& backend_;
    bool greeted_ = false;
    std::optional<uint32_t> random_; // handed out on this connection, used once
    std::vector<uint8_t> pending_;
};
