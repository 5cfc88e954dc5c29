// The wizard under the keyboard: Return presses the focused button, else the shown screen's main action.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "Quillobrandt/wizard/BackupFolders.h"
#include "Quillobrandt/wizard/iPhoneBackupWizardView.h"
#include "tests/support/BackupGenerator.h"
#include "tests/support/qt/DarkPalette.h"
#include "tests/support/qt/EventLoop.h"
#include "tests/support/qt/FocusVisibility.h"
#include "tests/wizard/WizardTestSupport.h"

namespace quillobrandt {
namespace {

namespace fs = std::filesystem;
using Screen = BackupWizardScreen;

// An encrypted backup of the device `udid` in its usual place, finished, holding a Messages database.
fs::path writeFinishedBackup(const std::string& udid, const std::string& password) {
    qbtest::BackupGenerator::Options options;
    options.encrypted = true;
    options.password = password;
    qbtest::BackupGenerator generator(options);
    generator.addFile("HomeDomain", "Library/SMS/sms.db", qbtest::bytesOf(wizardtest::oneMessageDatabase("hello")));
    return generator.write(deviceBackupFolder(udid));
}

class WizardKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.show();
        wizard = iPhoneBackupWizardView::present(env.appState, &window, &env.hub);
        ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.data()));
    }
    void TearDown() override {
        if (wizard) {
            wizard->dismissWizard();
        }
        iPhoneBackupWizardView::waitForExtractionWorkers();
        qbtest::drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Presses Return where the keyboard focus is, as a user would.
    void pressReturn(QWidget* target = nullptr, Qt::Key key = Qt::Key_Return) {
        if (target != nullptr) {
            target->setFocus(Qt::TabFocusReason);
        }
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused != nullptr ? focused : wizard.data(), key,
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        qbtest::drainEvents();
    }

    QPushButton* button(const char* name) const { return wizard->findChild<QPushButton*>(name); }

    wizardtest::WizardEnvironment env;
    wizardtest::FakeTools tools;
    QWidget window;
    QPointer<iPhoneBackupWizardView> wizard;
};

// Return (and keypad Enter) press the button the keyboard is on; the screen's main action takes the key only from
// the screen itself, a field one types into, or its own button.
TEST_F(WizardKeyboardTest, ReturnPressesTheFocusedButtonElseTheShownScreensMainAction) {
    // Waiting for a device, "Browse for Existing Backup" is where the keyboard starts, and Return opens its panel.
    ASSERT_EQ(QApplication::focusWidget(), button("browseButton"));
    pressReturn();
    EXPECT_EQ(env.fake.panels->folderRequests().size(), 1u) << "Return on Browse";
    pressReturn(button("browseButton"), Qt::Key_Enter);
    EXPECT_EQ(env.fake.panels->folderRequests().size(), 2u) << "keypad Enter on Browse";
    EXPECT_EQ(wizard->currentScreen(), Screen::detectingDevice);

    tools.install("PHONE\\n");
    ASSERT_TRUE(qbtest::processEventsUntil([&] { return wizard->currentScreen() == Screen::deviceDetected; }));
    pressReturn();
    EXPECT_EQ(wizard->currentScreen(), Screen::backupOverview) << "Continue";
    pressReturn(nullptr, Qt::Key_Enter);
    EXPECT_EQ(wizard->currentScreen(), Screen::configureBackup) << "Open Backup Folder";

    // Each command's Copy button, or its field, copies that command and leaves the screen where it is.
    struct Row {
        const char* command;
        bool onField;
        Qt::Key key;
    };
    for (const Row& row : {Row{"pairCommand", false, Qt::Key_Return}, Row{"encryptionCommand", true, Qt::Key_Return},
                           Row{"backupCommand", false, Qt::Key_Enter}, Row{"pairCommand", true, Qt::Key_Enter}}) {
        auto* commandRow = wizard->findChild<QWidget*>(row.command);
        auto* field = commandRow->findChild<QLineEdit*>("command");
        QApplication::clipboard()->clear();
        pressReturn(row.onField ? static_cast<QWidget*>(field) : commandRow->findChild<QPushButton*>("copyButton"),
                    row.key);
        EXPECT_EQ(QApplication::clipboard()->text(), field->text()) << row.command << (row.onField ? " field" : "");
        EXPECT_EQ(wizard->currentScreen(), Screen::configureBackup) << row.command;
    }
    const std::size_t revealed = env.fake.desktop->revealedFolders.size();
    pressReturn(button("showBackupFolderButton"));
    EXPECT_EQ(env.fake.desktop->revealedFolders.size(), revealed + 1) << "Show Backup Folder";
    EXPECT_EQ(wizard->currentScreen(), Screen::configureBackup);
    pressReturn(button("backupStartedButton"));
    EXPECT_EQ(wizard->currentScreen(), Screen::monitoringBackup) << "I've Started the Backup";

    // The finished backup asks for its password, with the keyboard already in the field.
    writeFinishedBackup("PHONE", "open sesame");
    wizard->checkBackupStatus();
    ASSERT_TRUE(qbtest::processEventsUntil([&] { return wizard->currentScreen() == Screen::extractMessages; }));
    auto* field = wizard->findChild<QLineEdit*>("passwordField");
    EXPECT_EQ(QApplication::focusWidget(), field);
    pressReturn(); // no password yet: Extract is disabled
    EXPECT_FALSE(wizard->isExtracting());
    pressReturn(button("eyeButton"));
    EXPECT_FALSE(wizard->isExtracting()) << "Return on the eye is no Extract";
    EXPECT_TRUE(wizard->showPassword()) << "Return on the eye shows the password";
    QTest::keyClicks(field, "open sesame");
    pressReturn(field);
    ASSERT_TRUE(wizard);
    EXPECT_TRUE(wizard->isPresented());
    EXPECT_TRUE(wizard->isExtracting()) << "Return in the password field starts the extraction";
    EXPECT_EQ(wizard->currentStepNumber(), 4);
    ASSERT_TRUE(wizard->waitForExtraction());
    ASSERT_TRUE(qbtest::processEventsUntil([&] { return wizard->saveDialog() != nullptr; }));
    EXPECT_EQ(env.appState.conversations().size(), 1u);
    EXPECT_TRUE(env.fake.alerts->alerts().empty());
    wizard->saveDialog()->close();
}

// Return on a close button is a click on it, like Space; nothing else closes the wizard.
TEST_F(WizardKeyboardTest, ReturnClosesTheWizardOnlyFromAFocusedCloseButton) {
    for (const char* name : {"closeButton", "footerCloseButton", "eyeButton"}) {
        EXPECT_FALSE(button(name)->isDefault()) << name;
        EXPECT_FALSE(button(name)->autoDefault()) << name;
    }
    tools.install("PHONE\\n");
    ASSERT_TRUE(qbtest::processEventsUntil([&] { return wizard->currentScreen() == Screen::deviceDetected; }));
    pressReturn(button("continueButton"));
    pressReturn(button("openBackupFolderButton"));
    ASSERT_EQ(wizard->currentScreen(), Screen::configureBackup);
    auto* pairField = wizard->findChild<QWidget*>("pairCommand")->findChild<QLineEdit*>("command");
    pressReturn(pairField);
    ASSERT_TRUE(wizard);
    EXPECT_TRUE(wizard->isPresented()) << "a command field is no close";
    wizard->showCompleteScreen();
    EXPECT_EQ(QApplication::focusWidget(), button("footerCloseButton")) << "\"Click Close to view your conversations\"";
    pressReturn();
    EXPECT_FALSE(wizard && wizard->isPresented());
}

// Opened from the keyboard, the wizard shows its first focus, Browse, without a first Tab; opened with the mouse,
// the style leaves it plain until the keyboard moves.
TEST_F(WizardKeyboardTest, OpenedFromTheKeyboardItsFirstFocusShows) {
    const auto reopen = [&](bool byKeyboard) {
        wizard->dismissWizard();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (byKeyboard) {
            QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
        } else {
            QTest::mouseClick(&window, Qt::LeftButton);
        }
        wizard = iPhoneBackupWizardView::present(env.appState, &window, &env.hub);
        QApplication::setActiveWindow(wizard); // as a window manager activates a new window
        EXPECT_TRUE(QTest::qWaitForWindowActive(wizard.data()));
        qbtest::drainEvents();
        EXPECT_EQ(QApplication::focusWidget(), button("browseButton"));
        return button("browseButton")->grab().toImage();
    };
    const QImage byMouse = reopen(false);
    const QImage byKeyboard = reopen(true);
    if (const QString folder = qEnvironmentVariable("QB_CAPTURE_DIR"); !folder.isEmpty()) {
        wizard->grab().save(folder + QStringLiteral("/wizard-first-focus.png"));
    }
    EXPECT_GE(qbtest::strongestChange(byMouse, byKeyboard, wizard->palette().color(QPalette::Window)), 3.0);
}

// The shown screen's main button is always drawn as the default, so the default look cannot also say where the
// keyboard is: its focus shows on top, in a light and a dark palette.
TEST_F(WizardKeyboardTest, TheFocusShowsOnTheMainButtonDrawnAsTheDefault) {
    tools.install("PHONE\\n");
    ASSERT_TRUE(qbtest::processEventsUntil([&] { return wizard->currentScreen() == Screen::deviceDetected; }));
    QPushButton* next = button("continueButton");
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(next->isDefault());
    const QPalette light = wizard->palette();
    for (const bool dark : {false, true}) {
        wizard->setPalette(dark ? qbtest::darkPalette() : light);
        EXPECT_GE(qbtest::focusVisibility(*next), 3.0) << (dark ? "dark" : "light");
    }
}

// The monitoring screen's Back draws the ring its sibling main buttons draw inside their frame, not only the style's
// faint outline at its edge.
TEST_F(WizardKeyboardTest, BackToTheCommandsShowsTheRingOfTheOtherMainButtons) {
    tools.install("PHONE\\n");
    ASSERT_TRUE(qbtest::processEventsUntil([&] { return wizard->currentScreen() == Screen::deviceDetected; }));
    const auto ringInside = [](QPushButton& control) {
        control.window()->setFocus(Qt::OtherFocusReason);
        qbtest::drainEvents();
        const QRect inside = control.rect().adjusted(3, 3, -3, -3); // where the style's own outline never reaches
        const QImage plain = control.grab(inside).toImage();
        control.setFocus(Qt::TabFocusReason);
        qbtest::drainEvents();
        return qbtest::strongestChange(plain, control.grab(inside).toImage(),
                                       control.palette().color(QPalette::Window));
    };
    EXPECT_GE(ringInside(*button("continueButton")), 3.0) << "Continue";
    pressReturn();
    pressReturn();
    pressReturn(button("backupStartedButton"));
    ASSERT_EQ(wizard->currentScreen(), Screen::monitoringBackup);
    EXPECT_GE(ringInside(*button("backToCommandsButton")), 3.0) << "Back to the Commands";
}

// On a short screen (CTest also runs this on a 1366 by 768 one at scale 1.5) the shown screen scrolls, and the
// keyboard's control is in view wherever it goes: onto a screen's own control as the screen changes (Back from the
// monitoring screen to the commands), and to every Tab stop.
TEST_F(WizardKeyboardTest, TheFocusedControlIsInViewAfterEachScreenChangeAndTab) {
    wizard->resize(700, 480); // as on a small screen
    tools.install("PHONE\\n");
    ASSERT_TRUE(qbtest::processEventsUntil([&] { return wizard->currentScreen() == Screen::deviceDetected; }));
    const auto focusInView = [](const char* where) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << where;
        EXPECT_TRUE(qbtest::inScrollView(*focused)) << where << ": " << focused->objectName().toStdString();
    };
    pressReturn();
    pressReturn();
    ASSERT_EQ(wizard->currentScreen(), Screen::configureBackup);
    focusInView("the commands");
    pressReturn(button("backupStartedButton"));
    ASSERT_EQ(wizard->currentScreen(), Screen::monitoringBackup);
    focusInView("monitoring");
    pressReturn(button("backToCommandsButton"));
    ASSERT_EQ(wizard->currentScreen(), Screen::configureBackup);
    EXPECT_EQ(QApplication::focusWidget(), button("backupStartedButton"));
    focusInView("back to the commands");
    if (const QString folder = qEnvironmentVariable("QB_CAPTURE_DIR"); !folder.isEmpty()) {
        wizard->grab().save(folder + QStringLiteral("/wizard-back-to-commands.png"));
    }
    for (int press = 1; press <= 12; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        qbtest::drainEvents();
        focusInView(("Tab " + std::to_string(press)).c_str());
    }
}

// Each screen comes up with the keyboard on its own control, never on the header's close button (where Space,
// pressed before the user sees any focus, closed the wizard), and every Tab stop shows, in both palettes.
TEST_F(WizardKeyboardTest, EachScreenStartsOnItsOwnControlAndEveryStopShowsTheFocus) {
    const QPalette light = QApplication::palette();
    const auto check = [&](const char* expectedFocus, const char* screen) {
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused != nullptr ? focused->objectName().toStdString() : "(none)", expectedFocus) << screen;
        for (const bool dark : {false, true}) {
            QApplication::setPalette(dark ? qbtest::darkPalette() : light);
            EXPECT_EQ(qbtest::unseenTabStops(*wizard), "") << screen << (dark ? " (dark)" : " (light)");
        }
        QApplication::setPalette(light);
    };
    check("browseButton", "detecting");
    tools.install("PHONE\\n");
    ASSERT_TRUE(qbtest::processEventsUntil([&] { return wizard->currentScreen() == Screen::deviceDetected; }));
    check("continueButton", "device detected");
    pressReturn();
    ASSERT_EQ(wizard->currentScreen(), Screen::backupOverview);
    check("openBackupFolderButton", "backup overview");
}

} // namespace
} // namespace quillobrandt
