// quillon-cli and the address it is sent to: a login remembered for one service never
// goes to another, and a program on the port that is not a recognition service is named
// within seconds, before anything of an account is sent to it.
#include "platform/credentials.h"
#include "platform/settings_store.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"
#include "support/wave_bytes.h"
#include "varnok/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

using quillon::testing::ScriptedServer;
using quillon::testing::ServerConnection;
using quillon::testing::replyFrame;

const std::string kCli = std::string(QUILLON_BUILD_DIR) + "/src/cli/quillon-cli";

// A recognition service that answers every account request and refuses the upload at
// once, keeping the body of every request it got.
class RecordingService {
public:
    RecordingService()
        : m_server([this](ServerConnection& c) {
            auto frame = c.readFrame();
            if (!frame)
                return;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(frame->body);
            }
            uint32_t type = frame->header.type;
            c.send(replyFrame(type + 100, type == 6 ? 1 : 0, type == 2 ? R"({"session":"s"})" : ""));
        })
    {
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_server.port()); }
    int port() const { return m_server.port(); }
    // Every request body received, once the connections are over.
    std::string everything()
    {
        m_server.finish();
        std::lock_guard lock(m_mutex);
        std::string all;
        for (const std::string& body : m_requests)
            all += body + "\n";
        return all;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    ScriptedServer m_server;
};

class ServiceAddress : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access(kCli.c_str(), X_OK), 0) << kCli << " is not built";
        ::setenv("XDG_CONFIG_HOME", m_dir.file("config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", m_dir.file("data").c_str(), 1);
        // One second of 16 kHz mono: uploaded as it is, no transcoder needed.
        quillon::test::writeFileBytes(m_dir.file("talk.wav"),
                                      quillon::test::pcmWaveBytes(std::vector<int16_t>(16000, 100), 16000, 1));
        quillon::test::writeFileBytes(m_dir.file("talk.txt"), "hello\n");
    }

    quillon::test::ChildResult generate(std::vector<std::string> extra)
    {
        std::vector<std::string> argv {kCli, "generate", m_dir.file("talk.wav"), m_dir.file("talk.txt")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return quillon::test::runChild(argv, m_dir.path());
    }

    quillon::test::TempDir m_dir {"quillon-cli-address"};
};

TEST_F(ServiceAddress, ALoginRememberedForOneServiceIsNeverSentToAnother)
{
    RecordingService configured, other;
    // The login as an earlier version remembered it: one "login" group and no address;
    // it was saved for the service the settings name.
    quillon::platform::SettingsStore settings(m_dir.file("config") + "/quillon/quillon.ini");
    ASSERT_TRUE(settings.setText("service", "address", "127.0.0.1"));
    ASSERT_TRUE(settings.setInteger("service", "port", configured.port()));
    ASSERT_TRUE(quillon::platform::SaveCredentials(settings, {"login", ""}, "alice-remembered", "pw-a"));
    ASSERT_TRUE(settings.remove("login", "server"));

    auto elsewhere = generate({"--server", other.address()});
    EXPECT_EQ(elsewhere.err.find("cannot log in"), std::string::npos) << elsewhere.err;
    std::string sentElsewhere = other.everything();
    EXPECT_EQ(sentElsewhere.find("alice-remembered"), std::string::npos) << sentElsewhere;
    EXPECT_NE(sentElsewhere.find("\"username\""), std::string::npos)
        << "on loopback an account of its own is made there instead: " << sentElsewhere;

    auto home = generate({});
    std::string sentHome = configured.everything();
    EXPECT_NE(sentHome.find("\"alice-remembered\""), std::string::npos) << home.err << sentHome;

    // Each address keeps its own login; the old one names its address once it worked there.
    EXPECT_EQ(settings.text("login", "server"), configured.address());
    std::string user, password;
    ASSERT_EQ(quillon::platform::LoadCredentials(settings, {"login", configured.address()}, user, password), 1);
    EXPECT_EQ(user, "alice-remembered");
    ASSERT_EQ(quillon::platform::LoadCredentials(settings, {"login@" + other.address(), other.address()}, user,
                                                 password),
              1);
    EXPECT_NE(user, "alice-remembered");
    EXPECT_NE(password, "pw-a");

    // Forgetting the other service's login leaves the configured one's.
    auto out = quillon::test::runChild({kCli, "logout", "--server", other.address()}, m_dir.path());
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(quillon::platform::LoadCredentials(settings, {"login@" + other.address(), other.address()}, user,
                                                 password),
              0);
    EXPECT_EQ(quillon::platform::LoadCredentials(settings, {"login", configured.address()}, user, password), 1);
}

TEST_F(ServiceAddress, AProgramThatIsNotARecognitionServiceIsNamedWithinSeconds)
{
    struct Case {
        const char* name;
        std::function<void(ServerConnection&)> script;
        const char* says;
    };
    const Case cases[] = {
        {"silent", [](ServerConnection& c) { c.readUntilClosed(); }, "nothing came back"},
        {"web server",
         [](ServerConnection& c) {
             c.read(1);
             c.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
         },
         "web server"},
        {"noise",
         [](ServerConnection& c) {
             c.read(1);
             c.send(std::string("\x13\x37garbage that is no header at all", 34));
             c.readUntilClosed();
         },
         "not one a recognition service sends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer foreign(c.script, std::chrono::seconds(60));
        std::string address = "127.0.0.1:" + std::to_string(foreign.port());
        auto started = std::chrono::steady_clock::now();
        auto run = generate({"--server", address});
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(run.exitCode, 84) << run.err;
        EXPECT_NE(run.err.find(address + " is not a recognition service"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // Well before the client library's 35 s wait for an answer.
        EXPECT_LT(took, std::chrono::seconds(20));
        for (const std::string& received : foreign.finish())
            EXPECT_EQ(received.find("password"), std::string::npos) << "no account request went there";
    }
}

} // namespace
