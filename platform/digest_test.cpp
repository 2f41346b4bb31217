/*
 * Checks MD5, the digest login responses and the random generator against known answers and
 * expected properties. The MD5 function is first held to fixed vectors, because later tests lean
 * on it: the file test compares against it, and the authenticator test rebuilds its intermediate
 * hashes with it. The random test draws in forked children, so that two separate starts can be
 * compared.
 */
#include "authenticator.h"
#include "md5.h"
#include "our_random.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The length is checked before the characters, so the loop stays within the string; a null pointer
// simply gives false.
bool isLowerHex(const char* s, size_t length)
{
    if (s == nullptr || std::strlen(s) != length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])) && !(s[i] >= 'a' && s[i] <= 'f'))
            return false;
    return true;
}

std::string md5(const std::string& s)
{
    // Room for 32 hex digits and the terminator. The returned string is a copy, so it outlives
    // this buffer.
    char out[33];
    return our_MD5Data(s.data(), static_cast<int>(s.size()), out);
}

} // namespace

TEST(MD5, ReferenceVectors)
{
    // The 62-byte input leaves too little room in its 64-byte block for MD5's padding and length,
    // and the 80-byte one is longer than a block, so both need a second block.
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5(c.input), c.digest) << c.input;

    // Allocated when no buffer is given.
    char* allocated = our_MD5Data("abc", 3, nullptr);
    EXPECT_STREQ(allocated, "900150983cd24fb0d6963f7d28e17f72");
    std::free(allocated);
}

TEST(MD5, PiecewiseUpdatesAndFiles)
{
    // One million 'a' in uneven pieces crosses every block boundary case.
    std::string piece(1024, 'a');
    MD5Context context;
    our_MD5Init(&context);
    size_t left = 1000000;
    // Steps run 1, 14, 27 and so on, at most 996 + 13 = 1009, which stays within the 1024-byte
    // piece.
    for (size_t step = 1; left > 0; step = step % 997 + 13) {
        size_t n = std::min(step, left);
        our_MD5Update(&context, piece.data(), n);
        left -= n;
    }
    char out[33];
    EXPECT_STREQ(our_MD5End(&context, out), "7707d6ae4e027c70eea2a935c2296f21");

    TempDeviceRoot root;
    std::string contents;
    // Multiples of 7 cut to a byte go through all 256 values, zero included, so reading that
    // stopped at a NUL would give another digest.
    for (int i = 0; i < 20000; ++i)
        contents += static_cast<char>(i * 7);
    root.writeFile("/tmp/blob", contents);
    char fromFile[33];
    ASSERT_NE(our_MD5File(root.file("/tmp/blob").c_str(), fromFile), nullptr);
    EXPECT_EQ(std::string(fromFile), md5(contents));
    EXPECT_EQ(our_MD5File(root.file("/tmp/missing").c_str(), fromFile), nullptr);
}

TEST(Authenticator, DigestWithoutQop)
{
    // The credentials of RFC 2617's example, answered without qop:
    // MD5(HA1 ":" nonce ":" HA2).
    const char* ha1 = "939e7578ed9e3c518a452acee763bce9";
    Authenticator plain;
    plain.setRealmAndNonce("testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    plain.setUsernameAndPassword("Mufasa", "Circle Of Life", 0);
    // Checking the two inner hashes on their own tells a wrong hash from a wrong combination when
    // the response fails.
    EXPECT_EQ(md5("Mufasa:testrealm@host.com:Circle Of Life"), ha1);
    EXPECT_EQ(md5("GET:/dir/index.html"), "39aff3a2bab6126f332b942af96d3366");

    char* response = plain.computeDigestResponse("GET", "/dir/index.html");
    EXPECT_STREQ(response, "670fd8c2df070c60b045671b8b24ff02");
    plain.reclaimDigestResponse(response);

    // The same response from the stored hash of user:realm:password.
    Authenticator hashed;
    hashed.setRealmAndNonce("testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    // The last argument 1 marks the password as already hashed; the 0 used above goes with plain
    // text.
    hashed.setUsernameAndPassword("Mufasa", ha1, 1);
    response = hashed.computeDigestResponse("GET", "/dir/index.html");
    EXPECT_STREQ(response, "670fd8c2df070c60b045671b8b24ff02");
    hashed.reclaimDigestResponse(response);

    // A different method or URI changes the response.
    response = plain.computeDigestResponse("DESCRIBE", "/dir/index.html");
    EXPECT_STRNE(response, "670fd8c2df070c60b045671b8b24ff02");
    EXPECT_TRUE(isLowerHex(response, 32));
    plain.reclaimDigestResponse(response);
}

TEST(Authenticator, FreshNoncesDifferAndCopiesAreDeep)
{
    Authenticator a;
    a.setRealmAndRandomNonce("Streaming Server");
    // Kept as a string of its own, since the next call replaces the nonce.
    std::string first = a.nonce();
    a.setRealmAndRandomNonce("Streaming Server");
    EXPECT_NE(a.nonce(), first);
    EXPECT_TRUE(isLowerHex(a.nonce(), 32));
    EXPECT_STREQ(a.realm(), "Streaming Server");

    a.setUsernameAndPassword("admin", "secret", 0);
    Authenticator copy(a);
    Authenticator assigned;
    assigned = a;
    // Resetting the source after copying exposes a copy that shares its buffers.
    a.reset();
    EXPECT_EQ(a.realm(), nullptr);
    EXPECT_EQ(a.username(), nullptr);
    for (const Authenticator* c : {&copy, &assigned}) {
        EXPECT_STREQ(c->realm(), "Streaming Server");
        EXPECT_STREQ(c->username(), "admin");
        EXPECT_STREQ(c->password(), "secret");
    }
    a.setRealmAndNonce(copy.realm(), copy.nonce());
    a.setUsernameAndPassword("admin", "secret", 0);
    char* r1 = a.computeDigestResponse("DESCRIBE", "rtsp://127.0.0.1/udpstream");
    char* r2 = copy.computeDigestResponse("DESCRIBE", "rtsp://127.0.0.1/udpstream");
    EXPECT_STREQ(r1, r2);
    a.reclaimDigestResponse(r1);
    copy.reclaimDigestResponse(r2);
}

TEST(OurRandom, SequencesDifferBetweenStarts)
{
    // Each child is a fresh start of the generator.
    auto firstDraws = [] {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t child = fork();
        if (child == 0) {
            long draws[4];
            for (long& d : draws)
                d = our_random();
            ssize_t ignored = write(fds[1], draws, sizeof draws);
            (void)ignored;
            // _exit leaves at once, so the child neither goes on with the test run nor flushes
            // output buffers inherited from the parent.
            _exit(0);
        }
        // With the parent's write end closed, a child that dies early gives the read an end of
        // file instead of blocking it.
        close(fds[1]);
        std::array<long, 4> draws{};
        EXPECT_EQ(read(fds[0], draws.data(), sizeof draws), static_cast<ssize_t>(sizeof draws));
        close(fds[0]);
        waitpid(child, nullptr, 0);
        return draws;
    };
    auto a = firstDraws();
    auto b = firstDraws();
    EXPECT_NE(a, b);

    bool highBit = false;
    for (int i = 0; i < 64; ++i) {
        long v = our_random();
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 1L << 31);
        // our_random must stay below 2^31, so bit 31 is looked for in our_random32. If that bit is
        // random, 64 draws that all miss it are practically impossible.
        highBit |= (our_random32() & 0x80000000u) != 0;
    }
    EXPECT_TRUE(highBit);
}
