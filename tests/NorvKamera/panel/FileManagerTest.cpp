// Showing a file in the file manager over a private session bus: a file manager on the bus gets
// ShowItems with the file's URI and nothing else opens; without one the folder opens instead.

#include "platform/FileManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QUrl>

#include "NorvKamera/PrivateBusDaemon.h"
#include "base/QtTestApp.h"

namespace tessora {
namespace {

// Stands in for the desktop's file manager: records ShowItems and answers it.
class FakeFileManager final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false marks the message as not handled, so a different method name does not
        // end up in calls.
        if (message.member() != QLatin1String("ShowItems")) return false;
        calls.push_back(message.arguments());
        // Returning true leaves the answer to this object. Without this reply a caller that waits
        // for one would run into its timeout.
        connection.send(message.createReply());
        return true;
    }
    std::vector<QList<QVariant>> calls;
};

class FileManagerTest : public ::testing::Test {
protected:
    // Makes sure the Qt application exists before a test body pumps events for the bus.
    FileManagerTest() { test::qtTestApp(); }

    platform::FileManager::Services services() {
        platform::FileManager::Services services;
        // A connection to the private bus, so neither the call nor a fallback can reach the
        // desktop session of whoever runs the tests.
        services.bus = std::make_shared<QDBusConnection>(bus.connect());
        services.openFolder = [this](const QUrl& folder) { opened.push_back(folder); };
        return services;
    }

    test::PrivateBusDaemon bus;
    std::vector<QUrl> opened;
};

TEST_F(FileManagerTest, AFileManagerOnTheBusShowsTheItem) {
    ASSERT_TRUE(bus.running());
    QDBusConnection service = bus.connect("file-manager");
    FakeFileManager manager;
    // The object is registered before the service name, so a caller that sees the name also finds
    // the object.
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

    platform::FileManager::showItem("/tmp/Tessora/Clip 1.mp4", services());
    // The call arrives through the event loop, so the loop has to run until it has been recorded.
    ASSERT_TRUE(test::pumpUntil([&] { return !manager.calls.empty(); }));
    ASSERT_EQ(manager.calls[0].size(), 2);
    // The path travels as a list of file URIs, in which the space is encoded as %20.
    EXPECT_EQ(manager.calls[0][0].toStringList(),
              QStringList{"file:///tmp/Tessora/Clip%201.mp4"});
    // The second argument of ShowItems is the startup id, which stays empty.
    EXPECT_EQ(manager.calls[0][1].toString(), "");
    EXPECT_TRUE(opened.empty());
    // manager is declared after service and is destroyed first, so it is taken off the connection
    // while it still exists.
    service.unregisterObject("/org/freedesktop/FileManager1");
}

TEST_F(FileManagerTest, WithoutAFileManagerTheFolderOpens) {
    ASSERT_TRUE(bus.running());
    platform::FileManager::showItem("/tmp/Tessora/Clip 1.mp4", services());
    // Nobody owns the file manager's name on this bus. The fallback follows once that is known, so
    // the loop has to run here too.
    ASSERT_TRUE(test::pumpUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/tmp/Tessora"));
}

TEST_F(FileManagerTest, WithoutABusTheFolderOpensAtOnce) {
    platform::FileManager::Services services;
    // No connection was ever made under this name, so the object is a valid value that is not
    // connected.
    services.bus = std::make_shared<QDBusConnection>(QStringLiteral("nie-verbunden"));
    services.openFolder = [this](const QUrl& folder) { opened.push_back(folder); };
    platform::FileManager::showItem("/tmp/Tessora/a.mp4", services);
    // No events are pumped in between: the folder has to be opened before showItem returns.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/tmp/Tessora"));
}

}  // namespace
}  // namespace tessora
