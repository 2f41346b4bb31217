/*
 * Turns the text of an SDP description into a session that owns one subsession for each media line
 * it accepts, then opens their sockets and RTP sources on request. CreateNew runs Parse, which
 * reads the session-level lines first, because a subsession copies the session's source filter
 * when it is built. ParseAttribute then tries one scanner after another on each line of a media
 * block, and ApplyStaticPayloadDefaults fills the gaps. Subsessions also write back to the
 * session, passing up their connection address and the longest play time. Later, Initiate needs
 * the codec name found here, and SetDestinations needs the socket that Initiate made.
 */
#include "media_session.h"

#include "frame_sink.h"
#include "rtp_source.h"
#include "task_loop.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A scratch text as long as the line, so no scanned field can overrun it.
struct Field {
    explicit Field(const std::string& line) : bytes(line.size() + 1, '\0') {}
    char* data() { return bytes.data(); }
    // Reads up to the first null byte, so the unused tail stays out; a field that no scan filled
    // gives an empty string.
    std::string str() const { return bytes.data(); }
    std::vector<char> bytes;
};

// Codec names are compared in capitals later, so an rtpmap of "pcmu" still matches "PCMU". The
// cast matters because toupper is undefined for negative values, which a plain char above 127 can
// hold.
std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A string shorter than the prefix compares unequal, so callers need no length check first.
bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// "c=IN IP4 <address>[/ttl]": the address up to "/", a blank or the end.
bool parseConnectionLine(const std::string& line, ConnectionInfo& info, std::string& endpointName)
{
    Field address(line);
    if (std::sscanf(line.c_str(), "c=IN IP4 %[^/ ]", address.data()) != 1)
        return false;
    endpointName = address.str();
    info.SetAddress(endpointName.c_str(), endpointName.size());
    info.addressSpecified = info.address[0] != '\0' && !startsWith(endpointName, "0.0.0.0") ? 1 : 0;
    return true;
}

bool parseRange(const std::string& line, float& end)
{
    // A blank in a scan format matches any run of blanks or none, so "a=range:npt=0-42.5" gives
    // 42.5. An open range such as "npt=0-" has no end to read and counts as no match.
    float value = 0;
    if (std::sscanf(line.c_str(), "a=range: npt = %*g - %g", &value) != 1)
        return false;
    // Keeps the largest end seen, so a range ending at 10 after one ending at 42.5 changes
    // nothing.
    end = std::max(end, value);
    return true;
}

bool parseSourceFilter(const std::string& line, uint32_t& filter)
{
    Field address(line);
    if (std::sscanf(line.c_str(), "a=source-filter: incl IN IP4 %*s %s", address.data()) != 1)
        return false;
    // The scan skipped the destination and took the first source after it. A source that resolves
    // to 0 leaves the earlier filter in force, yet the line still counts as handled.
    uint32_t a = ResolveIPv4(address.data());
    if (a != 0)
        filter = a;
    return true;
}

// Codec name, clock rate and channels of the static payload types.
struct StaticPayload {
    unsigned type;
    const char* codec;
    unsigned frequency;
    unsigned channels;
};
constexpr StaticPayload kStaticPayloads[] = {
    {0, "PCMU", 8000, 1},   {2, "G726-32", 8000, 1}, {3, "GSM", 8000, 1},    {4, "G723", 8000, 1},
    {5, "DVI4", 8000, 1},   {6, "DVI4", 16000, 1},   {7, "LPC", 8000, 1},    {8, "PCMA", 8000, 1},
    {9, "G722", 8000, 1},   {10, "L16", 44100, 2},   {11, "L16", 44100, 1},  {12, "QCELP", 8000, 1},
    {14, "MPA", 90000, 1},  {15, "G728", 8000, 1},   {16, "DVI4", 11025, 1}, {17, "DVI4", 22050, 1},
    {18, "G729", 8000, 1},  {25, "CELB", 90000, 1},  {26, "JPEG", 90000, 1}, {28, "NV", 90000, 1},
    {31, "H261", 90000, 1}, {32, "MPV", 90000, 1},   {33, "MP2T", 90000, 1}, {34, "H263", 90000, 1},
};

void parseFmtp(const std::string& line, FormatParameters& p)
{
    // The caller has checked the "a=fmtp:" prefix, so the colon is there. The digits after it are
    // the payload number; with nothing behind them there are no parameters to read.
    size_t at = line.find(':');
    at = line.find_first_not_of("0123456789", at + 1);
    if (at == std::string::npos)
        return;
    // Names are matched in lower case, but sprop-parameter-sets holds base64, where case carries
    // data, so both copies are kept. Lowering changes no lengths, so one offset fits both.
    const std::string original = line.substr(at);
    const std::string text = lower(original);
    struct Number {
        const char* name;
        unsigned FormatParameters::*field;
    };
    // Links a parameter name to the member it fills, so another numeric parameter needs just a
    // member and a row. Names must be in lower case here to match the lowered text.
    static const Number kNumbers[] = {
        {"auxiliarydatasizelength", &FormatParameters::auxiliaryDataSizeLength},
        {"constantduration", &FormatParameters::constantDuration},
        {"constantsize", &FormatParameters::constantSize},
        {"crc", &FormatParameters::crc},
        {"ctsdeltalength", &FormatParameters::ctsDeltaLength},
        {"de-interleavebuffersize", &FormatParameters::deInterleaveBufferSize},
        {"dtsdeltalength", &FormatParameters::dtsDeltaLength},
        {"indexdeltalength", &FormatParameters::indexDeltaLength},
        {"indexlength", &FormatParameters::indexLength},
        {"interleaving", &FormatParameters::interleaving},
        {"maxdisplacement", &FormatParameters::maxDisplacement},
        {"objecttype", &FormatParameters::objectType},
        {"octet-align", &FormatParameters::octetAlign},
        {"profile-level-id", &FormatParameters::profileLevelId},
        {"robust-sorting", &FormatParameters::robustSorting},
        {"sizelength", &FormatParameters::sizeLength},
        {"streamstateindication", &FormatParameters::streamStateIndication},
        {"streamtype", &FormatParameters::streamType},
    };
    size_t start = 0;
    // For " streamtype=5; mode=AAC-hbr" the first pass takes offsets 0 to 13 and moves start to
    // 14. The second finds no semicolon, ends at the text's size of 27 and sets start to 28, which
    // stops the loop.
    while (start < text.size()) {
        size_t end = std::min(text.find(';', start), text.size());
        std::string param = text.substr(start, end - start);
        std::string originalParam = original.substr(start, end - start);
        start = end + 1;
        // A piece of nothing but blanks, as after a trailing semicolon, is skipped.
        size_t first = param.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        size_t eq = param.find('=');
        std::string name = param.substr(first, (eq == std::string::npos ? param.size() : eq) - first);
        // Drops blanks before the equals sign. If no other character is found, npos + 1 wraps to 0
        // and the whole name is erased.
        name.erase(name.find_last_not_of(" \t\r\n") + 1);
        // A parameter without a value acts as a switch; names outside these five are ignored.
        if (eq == std::string::npos) {
            if (name == "octet-align")
                p.octetAlign = 1;
            else if (name == "cpresent")
                p.cpresent = true;
            else if (name == "crc")
                p.crc = 1;
            else if (name == "robust-sorting")
                p.robustSorting = 1;
            else if (name == "randomaccessindication")
                p.randomAccessIndication = true;
            continue;
        }
        size_t valueStart = param.find_first_not_of(" \t", eq + 1);
        if (valueStart == std::string::npos)
            continue;
        // The name ended at the first equals sign, so later ones, such as the padding in "AbC==",
        // stay in the value, which runs to the next blank.
        size_t valueEnd = param.find_first_of("; \t\r\n", valueStart);
        std::string value =
            param.substr(valueStart, valueEnd == std::string::npos ? std::string::npos : valueEnd - valueStart);
        unsigned number = 0;
        bool isNumber = std::sscanf(value.c_str(), "%u", &number) == 1;
        // Values of config and mode are stored in lower case, while sprop-parameter-sets is cut
        // from the original text. When the value does not start with a number, the two boolean
        // parameters become false, but a member from the table keeps its old setting.
        if (name == "config")
            p.config = value;
        else if (name == "mode")
            p.mode = value;
        else if (name == "sprop-parameter-sets")
            p.spropParameterSets = originalParam.substr(valueStart, value.size());
        else if (name == "cpresent")
            p.cpresent = isNumber && number != 0;
        else if (name == "randomaccessindication")
            p.randomAccessIndication = isNumber && number != 0;
        else if (isNumber)
            for (const Number& n : kNumbers)
                if (name == n.name)
                    p.*(n.field) = number;
    }
}

} // namespace

// Takes the session's filter as it stands now; a source-filter line in the media block may replace
// it. The session is held by reference, so it must stay at one address and outlive this object.
CMediaSubsession::CMediaSubsession(CMediaSession& parent) : parent_(parent), sourceFilter_(parent.sourceFilter_) {}

// The source was built on *socket_, so it must go before the socket. Without this body the members
// would be destroyed in reverse order of declaration, which leaves the sink until last.
CMediaSubsession::~CMediaSubsession()
{
    sink.reset();
    source_.reset();
    socket_.reset();
}

// True means that a scanner recognised the line. Parse ignores the result, so unknown attributes
// are passed over.
bool CMediaSubsession::ParseAttribute(const std::string& line)
{
    if (parseConnectionLine(line, connection_, endpointName_)) {
        ownEndpoint_ = true;
        return true;
    }
    // Runs on each later line of the block once an address is known, so the session ends up with
    // the address of the last subsession that did this. The port, the local address and the
    // session's endpoint name are not touched.
    if (connection_.addressSpecified) {
        parent_.connection_.addressSpecified = 1;
        std::memcpy(parent_.connection_.address, connection_.address, sizeof connection_.address);
    }
    unsigned number = 0, frequency = 0, channels = 0;
    Field codec(line);
    // "a=rtpmap:97 MPEG4-GENERIC/44100/2" fills four fields, "H264/90000" three, and a codec
    // without a slash two. The count decides below which values are real.
    int n = std::sscanf(line.c_str(), "a=rtpmap: %u %[^/]/%u/%u", &number, codec.data(), &frequency, &channels);
    if (n < 2)
        n = std::sscanf(line.c_str(), "a=rtpmap: %u %s", &number, codec.data());
    if (n >= 2) {
        // Parse keeps just the first format of a media line, so for "RTP/AVP 97 98" the map of 98
        // is consumed without effect. A missing clock rate is stored as 0 for
        // ApplyStaticPayloadDefaults to fill.
        if (number == payloadFormat_) {
            codec_ = upper(codec.str());
            frequency_ = n >= 3 ? frequency : 0;
            channels_ = n >= 4 ? channels : 1;
        }
        return true;
    }
    Field control(line);
    if (std::sscanf(line.c_str(), "a=control: %s", control.data()) == 1) {
        control_ = control.str();
        return true;
    }
    // The session's maximum follows each subsession's end time, so it covers the longest stream.
    if (parseRange(line, playEndTime_)) {
        parent_.maxPlayEndTime_ = std::max(parent_.maxPlayEndTime_, playEndTime_);
        return true;
    }
    if (startsWith(line, "a=fmtp:")) {
        parseFmtp(line, fmtp_);
        return true;
    }
    if (parseSourceFilter(line, sourceFilter_))
        return true;
    if (std::sscanf(line.c_str(), "a=x-mct-slap: %d %d", &slap_[0], &slap_[1]) == 2)
        return true;
    int width = 0, height = 0;
    if (std::sscanf(line.c_str(), "a=x-dimensions:%d,%d", &width, &height) == 2) {
        width_ = uint16_t(width);
        height_ = uint16_t(height);
        return true;
    }
    // Reads a whole number, so "29.97" is stored as 29.
    return std::sscanf(line.c_str(), "a=x-framerate:%d", &frameRate_) == 1;
}

// Must run after the attributes, since a codec from an rtpmap line takes precedence over the
// table. Payload type 10 without a map becomes L16 at 44100 Hz with two channels; type 96 without
// one is not in the table, so known turns false and Parse fails.
void CMediaSubsession::ApplyStaticPayloadDefaults(bool& known)
{
    known = true;
    if (codec_.empty()) {
        auto entry = std::find_if(std::begin(kStaticPayloads), std::end(kStaticPayloads),
                                  [this](const StaticPayload& p) { return p.type == payloadFormat_; });
        if (entry == std::end(kStaticPayloads)) {
            known = false;
            return;
        }
        codec_ = entry->codec;
        frequency_ = entry->frequency;
        channels_ = entry->channels;
    }
    // Reached with 0 when the rtpmap line gave no clock rate. The medium and the codec in capitals
    // pick the default: "JPEG" in a video block gets 90000, "PCMU" in an audio block 8000.
    if (frequency_ == 0) {
        if (codec_ == "L16")
            frequency_ = 44100;
        else if (codec_ == "MPA" || codec_ == "MPA-ROBUST" || codec_ == "X-MP3-DRAFT-00" || medium_ == "video")
            frequency_ = 90000;
        else
            frequency_ = 8000;
    }
}

// Refused once a source exists, because its socket is already bound and clientPort_ then holds the
// port in use.
bool CMediaSubsession::SetClientPortNum(uint16_t port)
{
    if (source_)
        return false;
    clientPort_ = port;
    return true;
}

// Marks the copied address as the subsession's own, so ConnectionEndpointAddress stops using the
// session's name. The port from the media line stays as it was.
void CMediaSubsession::CopyConnectionInfo(const ConnectionInfo& sessionInfo)
{
    connection_.addressSpecified = sessionInfo.addressSpecified;
    std::memcpy(connection_.address, sessionInfo.address, sizeof connection_.address);
    connection_.localAddress = sessionInfo.localAddress;
    endpointName_ = sessionInfo.address;
    ownEndpoint_ = true;
}

uint32_t CMediaSubsession::ConnectionEndpointAddress() const
{
    const std::string& name = ownEndpoint_ ? endpointName_ : parent_.endpointName_;
    return ResolveIPv4(name.c_str());
}

// Calling it again after success keeps the existing source. After a failure it may be tried again,
// but clientPort_ is then 0 unless SetClientPortNum sets it anew.
bool CMediaSubsession::Initiate(CUsageEnvironment& env, CStreamManager& manager)
{
    if (source_)
        return true;
    if (codec_.empty())
        return false;
    const uint32_t group = ConnectionEndpointAddress();
    // RTP conventionally uses the even port of a pair, so 5005 becomes 5004. A port of 0 stays 0
    // and leaves the choice to the system.
    const uint16_t port = htons(uint16_t(clientPort_ & ~1u));
    if (sourceFilter_ != 0)
        socket_.reset(new CGroupSocket(env, group, CGroupSocket::SourceFilter{sourceFilter_}, port, &connection_));
    else
        socket_.reset(new CGroupSocket(env, group, port, 255, &connection_));
    uint16_t bound = 0;
    // Records the port really bound, which matters when 0 was requested.
    if (socket_->Socket() != kNoSocket && GetSourcePort(socket_->Socket(), bound)) {
        clientPort_ = ntohs(bound);
        if (codec_ == "MP4V-ES") {
            source_.reset(new CMpeg4VideoRtpSource(env, *socket_, uint8_t(payloadFormat_), frequency_, manager));
        } else {
            // A codec that is neither MP4V-ES nor listed here gets no source, so the block below
            // closes the socket and the call fails.
            static const char* const kSimple[] = {"PCMU", "GSM", "PCMA", "L16", "MP1S", "MP2P", "L8", "SPEEX"};
            if (std::find(std::begin(kSimple), std::end(kSimple), codec_) != std::end(kSimple))
                source_.reset(new CSimpleRtpSource(env, *socket_, uint8_t(payloadFormat_), frequency_,
                                                   (medium_ + "/" + codec_).c_str(), manager));
        }
    }
    if (!source_) {
        socket_.reset();
        clientPort_ = 0;
        return false;
    }
    return true;
}

// Needs the socket from Initiate and does nothing without it. serverPort is in host order, hence
// htons; the socket keeps its TTL.
void CMediaSubsession::SetDestinations(uint32_t defaultAddressNet)
{
    if (!socket_)
        return;
    uint32_t destination = ConnectionEndpointAddress();
    if (destination == 0)
        destination = defaultAddressNet;
    socket_->ChangeDestination(destination, htons(serverPort), socket_->Ttl());
}

CMediaSession::~CMediaSession() = default;

// A null text or a failed parse gives null, and the half-built session is destroyed with its
// subsessions.
std::unique_ptr<CMediaSession> CMediaSession::CreateNew(CUsageEnvironment& env, const char* sdp)
{
    std::unique_ptr<CMediaSession> session(new CMediaSession(env));
    if (sdp == nullptr || !session->Parse(sdp))
        return nullptr;
    return session;
}

// The endpoint name stored here serves the subsessions that have no "c=" line of their own.
bool CMediaSession::ParseSessionLine(const std::string& line)
{
    if (parseConnectionLine(line, connection_, endpointName_) || parseRange(line, maxPlayEndTime_))
        return true;
    Field type(line);
    if (std::sscanf(line.c_str(), "a=type: %[^ ]", type.data()) == 1) {
        type_ = type.str();
        return true;
    }
    return parseSourceFilter(line, sourceFilter_);
}

bool CMediaSession::Parse(const char* sdp)
{
    // Lines end at CR or LF; runs of them separate lines.
    std::vector<std::string> lines;
    const char* p = sdp;
    while (*p != '\0') {
        size_t length = std::strcspn(p, "\r\n");
        lines.emplace_back(p, length);
        p += length;
        p += std::strspn(p, "\r\n");
    }
    // One line that does not start with a lower-case letter and "=" rejects the whole text before
    // anything is stored. An empty line can arise only at the front, when the text starts with a
    // line break.
    for (const std::string& line : lines)
        if (!line.empty() && (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z'))
            return false;

    size_t i = 0;
    for (; i < lines.size() && !startsWith(lines[i], "m="); ++i)
        ParseSessionLine(lines[i]);

    while (i < lines.size()) {
        const std::string& mline = lines[i++];
        auto sub = std::make_unique<CMediaSubsession>(*this);
        Field medium(mline);
        unsigned short port = 0;
        // Starts above 127, the highest RTP payload type, so a value that was not read cannot pass
        // the check below.
        unsigned format = 256;
        const char* protocol = "RTP";
        // The second form accepts a port count: "m=video 5004/2 RTP/AVP 96" stops the first scan
        // at the slash, and the second gives port 5004 and format 96.
        bool matched = std::sscanf(mline.c_str(), "m=%s %hu RTP/AVP %u", medium.data(), &port, &format) == 3 ||
            std::sscanf(mline.c_str(), "m=%s %hu/%*u RTP/AVP %u", medium.data(), &port, &format) == 3;
        if (!matched) {
            protocol = "UDP";
            matched = std::sscanf(mline.c_str(), "m=%s %hu UDP %u", medium.data(), &port, &format) == 3 ||
                std::sscanf(mline.c_str(), "m=%s %hu udp %u", medium.data(), &port, &format) == 3 ||
                std::sscanf(mline.c_str(), "m=%s %hu RAW/RAW/UDP %u", medium.data(), &port, &format) == 3;
        }
        // Finds the end of this media block first, so that it can be skipped as a whole.
        size_t next = i;
        while (next < lines.size() && !startsWith(lines[next], "m="))
            ++next;
        if (!matched || format > 127) {
            i = next; // a bad media line drops its description
            continue;
        }
        sub->medium_ = medium.str();
        sub->protocol_ = protocol;
        sub->payloadFormat_ = format;
        sub->clientPort_ = sub->serverPort = port;
        if (format == 96 || format == 0)
            sub->connection_.port = port;
        // Lines are joined with CR LF whatever the input used, with no line break at the end.
        sub->savedSdp_ = mline;
        for (; i < next; ++i) {
            sub->savedSdp_ += "\r\n" + lines[i];
            sub->ParseAttribute(lines[i]);
        }
        // An unknown payload type fails the whole description, unlike a bad media line, which
        // costs just its own block.
        bool known = false;
        sub->ApplyStaticPayloadDefaults(known);
        if (!known)
            return false;
        subsessions_.push_back(std::move(sub));
    }
    // A text without media lines is valid and gives a session with no subsessions.
    return true;
}
