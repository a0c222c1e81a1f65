// The wizard's store and Internet registration under Wine, through the
// functions the pages call, against the scripted test server.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <string>
#include <vector>

#include "enroll/RegInternet.h"
#include "enroll/RegStore.h"
#include "enroll/tests/EnrollKit.h"

namespace {

HINSTANCE Self() { return GetModuleHandleA(nullptr); }

// Each test starts and ends without the maker's keys, so no value passes from one test to the
// next.
class Store : public ::testing::Test {
protected:
    void SetUp() override { ResetCorvaneKeys(); }
    void TearDown() override { ResetCorvaneKeys(); }
    std::string Read(const char* section, const char* name, const char* defaultText = "") {
        char out[kRegValueSize + 8];
        // With no zero byte left in the buffer, the terminator strlen finds must be one
        // RegReadValue wrote, and the returned length must agree with it.
        memset(out, 'x', sizeof out);
        int length = RegReadValue(Self(), section, name, defaultText, out);
        EXPECT_EQ(length, static_cast<int>(strlen(out)));
        return out;
    }
};

TEST_F(Store, ReadsAndWritesBySection) {
    // No key yet: the empty text even with a default.
    EXPECT_EQ(Read("USER", "CITY", "Berlin"), "");
    // Writing PHONE also creates the key, so the missing CITY now yields the default instead of
    // the empty text.
    SetUserValue(kUserKey, L"PHONE", L"12345678");
    EXPECT_EQ(Read("USER", "CITY", "Berlin"), "Berlin");   // key, no value
    EXPECT_EQ(Read("USER", "PHONE", "Berlin"), "12345678");
    // 300 characters go in and 255 come out, the limit of a value.
    SetUserValue(kUserKey, L"ADDR1", std::wstring(300, L'a'));
    EXPECT_EQ(Read("USER", "ADDR1"), std::string(255, 'a'));
    // A Chinese value longer than the buffer is cut between characters.
    SetUserValue(kUserKey, L"ADDR2", L"a" + std::wstring(200, L'北'));
    std::string cut = Read("USER", "ADDR2");
    EXPECT_EQ(cut.size(), 255u);   // "a" and 127 characters of two bytes
    // These two bytes are 北 in code page 936, so the test expects that ANSI code page.
    EXPECT_EQ(cut.substr(0, 3), "a\xb1\xb1");

    // An unknown section must fail without leaving a key behind, which the next two checks
    // confirm.
    EXPECT_FALSE(RegWriteValue(Self(), "OTHER", "CITY", "x"));
    EXPECT_EQ(Read("OTHER", "CITY", "d"), "");
    EXPECT_FALSE(UserKeyExists(L"Software\\Corvane\\Registration\\Other"));
    EXPECT_TRUE(RegWriteValue(Self(), "modem", "PREFIX", "9"));   // compared without case
    EXPECT_EQ(UserValue(L"Software\\Corvane\\Registration\\Modem", L"PREFIX"), L"9");
    EXPECT_FALSE(RegWriteValue(Self(), "user", "CITY", "x"));     // compared exactly
    // Storing "1" here is what should make the product count as a consumer one in the next check.
    EXPECT_TRUE(RegWriteValue(Self(), REG_SECTION_PRODUCT, "CONSPRD", "1"));
    EXPECT_TRUE(RegIsConsumerProduct(Self()));

    // Chinese values come back unchanged through the ANSI code page.
    SetUserValue(kUserKey, L"CITY", L"北京市海淀区");
    // The text goes from UTF-16 to ANSI in the read and back to UTF-16 in the write; a character
    // lost on either way would show in STATE.
    std::string city = Read("USER", "CITY");
    ASSERT_TRUE(RegWriteValue(Self(), "USER", "STATE", city.c_str()));
    EXPECT_EQ(UserValue(kUserKey, L"STATE"), L"北京市海淀区");
}

TEST_F(Store, ProductValuesWhenAMethodIsChosen) {
    RegWriteProductValues(Self());
    EXPECT_EQ(UserValue(kProductKey, L"FORMID"), L"U6");
    EXPECT_EQ(UserValue(kProductKey, L"VERSION"), L"W32 2.03.01");
    EXPECT_EQ(UserValue(kProductKey, L"PNAME"), L"LUMRA");
    EXPECT_EQ(UserValue(kProductKey, L"PLANG"), L"CHS");
    // GetVersion sets its high bit on the Windows 95 family and leaves it clear on NT.
    EXPECT_EQ(UserValue(kProductKey, L"OS"), (GetVersion() & 0x80000000u) ? L"W95" : L"NT");
    // The date changes from day to day, so only its length of eight characters is checked.
    EXPECT_EQ(UserValue(kProductKey, L"DATE").size(), 8u);
}

// ---- Internet registration ------------------------------------------------------

class Internet : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running. The server URL is set after the reset,
    // which would delete it, and the log is cleared so that Requests returns only this test's
    // traffic.
    void SetUp() override {
        if (!RegServer::Available())
            GTEST_SKIP() << "run through regserver.py";
        ResetCorvaneKeys();
        SeedRegistrant();
        RegServer::ClearLog();
        RegServer::UseUrl(RegServer::Url());
    }
    void TearDown() override { ResetCorvaneKeys(); }
};

// The seeded registrant as the server decodes the request.
const std::vector<std::string> kGoldenBody = {
    "S 201 IREGISTER", "S 202 <now>", "S 203 MODEMREG", "S 255 U6", "S 213 ", "S 210 LUM500-1234-5678",
    "S 240 LUMRA", "S 211 5.0", "S 242 CHS", "S 212 NT", "S 220 先生", "S 221 建国", "S 222 ", "S 223 欧阳",
    "S 224 光明图像公司", "S 248 设计部", "S 225 长安街 1 号", "S 226 ", "S 227 北京", "S 228 北京市",
    "S 229 100000", "S 230 中国", "S 231 010-12345678", "S 233 ", "S 232 jg@example.com", "S 234 Y",
    "S 246 C", "S 244 C", "S 235 C", "A 236 0 2001 E", "A 236 1 2001 I", "A 236 2 2001 Z", "S 258 Y",
    "S 237 Y", "S 238 10", "S 239 王秀英", "S 254 ", "S 257 W32 2.03.01", "S 253 建国 欧阳", "S 251 ROW",
};

// One successful exchange, checked on both sides: the customer number parsed from field 213 of the
// reply, then the request line, headers and decoded body the server logged.
TEST_F(Internet, SendsTheRegistrantAsOnePost) {
    RegServer::Answer(R"("fields": [["S", 215, "DONE"], ["S", 213, "1234567890123"]])");
    ASSERT_EQ(RegSendInternet(Self(), nullptr), 1);
    EXPECT_STREQ(RegGetCustomerId(), "1234567890123");
    auto requests = RegServer::Requests();
    // Stops the test here, because requests[0] is read next.
    ASSERT_EQ(requests.size(), 1u);
    const std::vector<std::string>& lines = requests[0];
    EXPECT_EQ(lines[0], "POST /netreg/conduit.cgi");
    std::vector<std::string> body;
    std::string contentType, agent, length, bodyLength;
    for (const std::string& line : lines) {
        // Header names are compared without case, as HTTP defines them; name includes the colon
        // and space, so the remainder is the value alone.
        auto header = [&](const char* name, std::string* out) {
            if (_strnicmp(line.c_str(), name, strlen(name)) == 0)
                *out = line.substr(strlen(name));
        };
        header("Content-Type: ", &contentType);
        header("User-Agent: ", &agent);
        header("Content-Length: ", &length);
        // The BODY line separates headers from fields. Until it is seen bodyLength is empty, so
        // header lines are not collected as fields.
        if (line.rfind("BODY ", 0) == 0)
            bodyLength = line.substr(5);
        else if (!bodyLength.empty())
            body.push_back(line);
    }
    EXPECT_EQ(contentType, "application/translib;foo");
    EXPECT_EQ(agent, "Corvane Registration");
    EXPECT_EQ(length, bodyLength);
    // Must hold before the loop, which indexes both lists with the same i.
    ASSERT_EQ(body.size(), kGoldenBody.size());
    for (size_t i = 0; i < body.size(); ++i) {
        // Field 1 is "S 202 " followed by the time of sending, so from offset 6 on it is only
        // checked to be digits.
        if (i == 1)
            EXPECT_EQ(body[i].find_first_not_of("0123456789", 6), std::string::npos) << body[i];
        else
            EXPECT_EQ(body[i], kGoldenBody[i]) << "field " << i;
    }
}

TEST_F(Internet, RepliesByCase) {
    struct Case {
        const char* what;
        const char* answer;
        int result;
        DWORD error;
        const char* message;
    } cases[] = {
        {"no status", R"("fields": [["S", 213, "1234567890123"]])", 0, 0, ""},
        {"refused with lines", R"("fields": [["S", 215, "FAIL"], ["A", 999, 0, 9989, "17"],
            ["A", 999, 0, 9990, "l1"], ["A", 999, 0, 9991, "l2"]])", 0, 17, "l1\nl2"},
        {"a type parameter", R"("type": "application/translib;foo")", 0, kRegErrorContentType, ""},
        {"another type", R"("type": "text/plain")", 0, kRegErrorContentType, ""},
        {"500 saying DONE", R"("status": 500)", 0, ERROR_HTTP_INVALID_SERVER_RESPONSE, ""},
        {"chunked", R"("chunked": true, "fields": [["S", 215, "DONE"], ["S", 213, "98765432101"]])", 1, 0, ""},
        {"short body", R"("short": true)", 0, ERROR_INVALID_DATA, ""},
        {"two writes apart", R"("split_ms": 200, "fields": [["S", 215, "DONE"], ["S", 213, "55555555555"]])", 1,
         0, ""},
        {"not a message", R"("body": "DONE")", 0, 0, ""},
    };
    // The order matters too: the case after the refused one expects an empty message, and
    // "chunked" expects error 0 right after a failure, so values left from an earlier attempt
    // would be caught.
    for (const Case& c : cases) {
        RegServer::Answer(c.answer);
        EXPECT_EQ(RegSendInternet(Self(), nullptr), c.result) << c.what;
        EXPECT_EQ(RegGetError(), c.error) << c.what;
        EXPECT_STREQ(RegGetServerMessage(), c.message) << c.what;
    }
    // Each attempt reports its own reason.
    RegServer::UseUrl(RegServer::Url("http", "127.0.0.1:1"));
    // Nothing is expected to listen on port 1, so the connection itself fails.
    EXPECT_EQ(RegSendInternet(Self(), nullptr), 0);
    EXPECT_EQ(RegGetError(), static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
    RegServer::UseUrl(RegServer::Url());
    // DONE without a customer number still counts as success, and it clears the error of the
    // failed connection.
    RegServer::Answer(R"("fields": [["S", 215, "DONE"]])");
    EXPECT_EQ(RegSendInternet(Self(), nullptr), 1);
    EXPECT_EQ(RegGetError(), 0u);
    RegServer::UseUrl("ftp://example.com/x");
    EXPECT_EQ(RegSendInternet(Self(), nullptr), 0);
    EXPECT_EQ(RegGetError(), kRegErrorNoConnection);
}

// Checks which of two proxy settings RegSendInternet follows. The first is used when enabled and
// complete, a disabled first one means a direct connection, and otherwise the second is read.
TEST_F(Internet, ProxiesFromTheSystemSettings) {
    const wchar_t kSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    const wchar_t kSecond[] = L"Software\\Netscape\\Netscape Navigator\\Proxy Information";
    std::string hostPort = RegServer::HostPort();
    // The first source holds host and port in one value, the second in two, so the address is
    // split here.
    std::string host = hostPort.substr(0, hostPort.find(':'));
    std::string port = hostPort.substr(hostPort.find(':') + 1);
    // The wizard's server is a name nobody answers: only a proxy reaches it.
    RegServer::UseUrl("http://registration.invalid/netreg/conduit.cgi");
    RegServer::Answer(R"("fields": [["S", 215, "DONE"]])");

    struct Case {
        const char* what;
        DWORD enable;   // ~0: no ProxyEnable value
        bool firstServer;
        DWORD secondType;
        bool proxied;
    } cases[] = {
        {"first source", 1, true, 1, true},
        {"first disabled: direct even with a second", 0, false, 1, false},
        {"no ProxyEnable: the second source", ~0u, false, 1, true},
        {"enabled without ProxyServer: the second", 1, false, 1, true},
    };
    // Both sources and the log are cleared for each case, so that neither old settings nor earlier
    // requests can affect it.
    for (const Case& c : cases) {
        DeleteUserKey(kSettings);
        DeleteUserKey(L"Software\\Netscape");
        RegServer::ClearLog();
        if (c.enable != ~0u)
            SetUserDword(kSettings, L"ProxyEnable", c.enable);
        if (c.firstServer) {
            SetUserValue(kSettings, L"ProxyServer", Widen(hostPort));
            // "<local>" exempts only names without a dot; the server name has one, so it still
            // goes through the proxy.
            SetUserValue(kSettings, L"ProxyOverride", L"<local>");
            // The second source would fail: it must stay unread.
            SetUserValue(kSecond, L"HTTP_Proxy", L"127.0.0.1");
            SetUserDword(kSecond, L"Http_Proxy Port", 1);
        } else {
            SetUserValue(kSecond, L"HTTP_Proxy", Widen(host));
            SetUserDword(kSecond, L"Http_Proxy Port", std::stoul(port));
        }
        SetUserDword(kSecond, L"Proxy Type", c.secondType);
        // The key was deleted above; an unrelated value brings it back, so this case tests a
        // missing ProxyEnable value and not a missing key.
        if (c.enable == ~0u && !UserKeyExists(kSettings))
            SetUserValue(kSettings, L"Unrelated", L"x");
        int result = RegSendInternet(Self(), nullptr);
        auto requests = RegServer::Requests();
        if (c.proxied) {
            EXPECT_EQ(result, 1) << c.what << " error " << RegGetError();
            // Guards the access to requests[0][0] below.
            ASSERT_EQ(requests.size(), 1u) << c.what;
            // The proxy is asked for the whole URL (WinInet names the port).
            const std::string& line = requests[0][0];
            EXPECT_EQ(line.rfind("POST http://registration.invalid", 0), 0u) << c.what << ": " << line;
            // 19 is the length of "/netreg/conduit.cgi". Only the start and end of the line are
            // compared, because a port may stand between them.
            EXPECT_EQ(line.substr(line.size() - 19), "/netreg/conduit.cgi") << c.what << ": " << line;
        } else {
            // A direct connection fails on the name, and an empty log shows that the proxy was not
            // asked.
            EXPECT_EQ(result, 0) << c.what;
            EXPECT_TRUE(requests.empty()) << c.what;
        }
    }
    // These keys lie outside the maker's key, so the fixture's TearDown does not remove them.
    DeleteUserKey(kSettings);
    DeleteUserKey(L"Software\\Netscape");
}

// The test kit has the same function, but in an unnamed namespace that cannot be reached from
// here.
std::string Env(const char* name) {
    char value[1024];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? std::string(value, n) : std::string();
}

// WinInet's checks stay as they are: a server the system cannot trust, or
// one whose certificate names another address, gets nothing; a trusted one
// for its own address registers. The system reads its root store once per
// process, so the test CA is trusted before the first secure connection.
TEST_F(Internet, HttpsRegistersOnlyWithServersItTrusts) {
    // Names the test CA's certificate file; without it the test is skipped.
    std::string ca = Env("LUMORA_REGSERVER_CA");
    if (ca.empty())
        GTEST_SKIP() << "no TLS listeners";
    std::string host = RegServer::HostPort().substr(0, RegServer::HostPort().find(':'));
    // The path is a Unix one; Z: is the root, as in the test kit's own folder path.
    std::string path = "Z:" + ca;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(der.empty()) << path;
    ASSERT_TRUE(CertAddEncodedCertificateToSystemStoreW(L"Root", reinterpret_cast<const BYTE*>(der.data()),
                                                        static_cast<DWORD>(der.size())))
        << GetLastError();

    // The scripted answer is a success, so a result of 0 below comes from the refused connection
    // and not from the reply.
    RegServer::Answer(R"("fields": [["S", 215, "DONE"], ["S", 213, "2468024680246"]])");
    struct Refused {
        const char* port;
        DWORD error;   // 0: any
    } refusals[] = {
        {"LUMORA_REGSERVER_TLS_UNTRUSTED_PORT", 0},   // signed by a CA nobody trusts
        {"LUMORA_REGSERVER_TLS_WRONG_PORT", ERROR_INTERNET_SEC_CERT_CN_INVALID},   // trusted, another address
    };
    // The server with the unknown CA may fail with any nonzero error; the one with the wrong name
    // must report exactly that.
    for (const Refused& r : refusals) {
        RegServer::UseUrl(RegServer::Url("https", host + ":" + Env(r.port)));
        EXPECT_EQ(RegSendInternet(Self(), nullptr), 0) << r.port;
        if (r.error) {
            EXPECT_EQ(RegGetError(), r.error) << r.port;
        } else {
            EXPECT_NE(RegGetError(), 0u) << r.port;
        }
    }
    // The log has not been cleared since SetUp, so this covers both refused servers at once.
    EXPECT_TRUE(RegServer::Requests().empty()) << "no request reached a server it could not trust";

    // Same host and answer as before, but a certificate that is trusted and names this address.
    RegServer::UseUrl(RegServer::Url("https", host + ":" + Env("LUMORA_REGSERVER_TLS_PORT")));
    EXPECT_EQ(RegSendInternet(Self(), nullptr), 1) << "error " << RegGetError();
    EXPECT_STREQ(RegGetCustomerId(), "2468024680246");
    auto requests = RegServer::Requests();
    // Still the same log: one entry in all means that only the last attempt sent anything.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][0], "POST /netreg/conduit.cgi");
}

}  // namespace
