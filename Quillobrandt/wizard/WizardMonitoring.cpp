// Step 3, watching the device's backup folder: its screen, the looks every five seconds, the end of the backup, and
// a backup that stopped before its end (an interrupted idevicebackup2 leaves it "uploading" for ever).

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "Quillobrandt/app/FocusRing.h"
#include "Quillobrandt/wizard/BackupFolders.h"
#include "Quillobrandt/wizard/WizardLog.h"
#include "Quillobrandt/wizard/WizardWidgets.h"
#include "Quillobrandt/wizard/iPhoneBackupWizardView.h"
#include "platform/qt/MainQueue.h"

namespace quillobrandt {

using wizard::logError;
using wizard::logInfo;
using wizard::TextStyle;

namespace {

std::string describeTime(std::filesystem::file_time_type time) {
    const auto system =
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(time));
    const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::ostringstream text;
    text << std::put_time(&utc, "%Y-%m-%d %H:%M:%S +0000");
    return text.str();
}

// "1 minute", "4 minutes": how long the folder has been still, in whole minutes, at least one.
QString wholeMinutes(std::chrono::steady_clock::duration still) {
    const auto minutes = std::max<long long>(1, std::chrono::duration_cast<std::chrono::minutes>(still).count());
    return minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes);
}

QLabel* centred(QLabel* label) {
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

QWidget* iPhoneBackupWizardView::buildMonitoringBackupScreen() {
    auto* screen = new QWidget;
    auto* column = new QVBoxLayout(screen);
    column->setSpacing(16);
    column->addStretch(1);
    monitorSymbol_ = wizard::symbolView(QStringLiteral("arrow.down.circle"), 80, wizard::blueColor(), screen);
    column->addWidget(monitorSymbol_, 0, Qt::AlignHCenter);
    stalledSymbol_ =
        wizard::symbolView(QStringLiteral("exclamationmark.triangle.fill"), 80, wizard::orangeColor(), screen);
    column->addWidget(stalledSymbol_, 0, Qt::AlignHCenter);
    monitorTitle_ = centred(wizard::textLabel(QString(), TextStyle::title2, screen));
    monitorTitle_->setObjectName(QStringLiteral("monitorTitle"));
    column->addWidget(monitorTitle_);
    // While the backup is being written.
    watchingLines_ = new QWidget(screen);
    auto* watching = new QVBoxLayout(watchingLines_);
    watching->setContentsMargins(0, 0, 0, 0);
    watching->setSpacing(column->spacing());
    watching->addWidget(centred(wizard::textLabel(QStringLiteral("Checking every 5 seconds..."),
                                                  TextStyle::subheadlineSecondary, watchingLines_)));
    watching->addWidget(centred(wizard::textLabel(QStringLiteral("This typically takes 5-15 minutes"),
                                                  TextStyle::captionSecondary, watchingLines_)));
    auto* spinner = new QProgressBar(watchingLines_);
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(120);
    watching->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(watchingLines_);
    // Once nothing has been written for a while: what to do, and the command to do it with.
    stalledLines_ = new QWidget(screen);
    auto* stalled = new QVBoxLayout(stalledLines_);
    stalled->setContentsMargins(0, 0, 0, 0);
    stalled->setSpacing(12);
    stalledText_ = centred(wizard::textLabel(QString(), TextStyle::body, stalledLines_));
    stalledText_->setObjectName(QStringLiteral("stalledText"));
    stalled->addWidget(stalledText_);
    stalledCommand_ = wizard::commandRow(backupCommand({}), QStringLiteral("stalledBackupCommand"),
                                         QStringLiteral("Copy the backup command"));
    stalledCommand_->layout()->setContentsMargins(0, 0, 0, 0);
    stalled->addWidget(stalledCommand_);
    stalled->addWidget(centred(wizard::textLabel(
        QStringLiteral("The wizard keeps watching: it goes on by itself once the backup is complete."),
        TextStyle::captionSecondary, stalledLines_)));
    column->addWidget(stalledLines_);
    auto* note = wizard::box(screen, palette().color(QPalette::WindowText), 10);
    auto* noteColumn = new QVBoxLayout(note);
    noteColumn->addWidget(wizard::symbolTextRow(
        QStringLiteral("info.circle.fill"), wizard::blueColor(),
        QStringLiteral("Closing this window stops the watching, not the backup"), TextStyle::captionSecondary, note));
    noteColumn->addWidget(wizard::symbolTextRow(QStringLiteral("exclamationmark.triangle.fill"), wizard::orangeColor(),
                                                QStringLiteral("Remember your backup password - you'll need it next!"),
                                                TextStyle::captionSecondary, note));
    column->addWidget(note);
    column->addStretch(1);
    auto* back = new QPushButton(QStringLiteral("Back to the Commands"), screen);
    back->setObjectName(QStringLiteral("backToCommandsButton"));
    back->setMinimumHeight(36);
    showKeyboardFocus(*back, 3); // the ring of the wizard's other main buttons, not only the style's faint outline
    connect(back, &QPushButton::clicked, this, [this] { backToCommands(); });
    column->addWidget(back);
    return screen;
}

void iPhoneBackupWizardView::refreshMonitoring() {
    monitorSymbol_->setVisible(!backupStalled_);
    stalledSymbol_->setVisible(backupStalled_);
    watchingLines_->setVisible(!backupStalled_);
    stalledLines_->setVisible(backupStalled_);
    if (!backupStalled_) {
        monitorTitle_->setText(QStringLiteral("Monitoring Backup Progress"));
        return;
    }
    const QString still = wholeMinutes(std::chrono::steady_clock::now() - lastBackupChange_);
    const bool begun = lastBackupActivity_ && lastBackupActivity_->newest.has_value();
    monitorTitle_->setText(begun ? QStringLiteral("The Backup Seems to Have Stopped")
                                 : QStringLiteral("No Backup Has Started"));
    stalledText_->setText(
        begun ? QStringLiteral("Nothing has been written to the backup folder for %1. If idevicebackup2 ended with an "
                               "error or was interrupted, make sure your iPhone is connected and unlocked, then run "
                               "the backup again in a terminal:")
                    .arg(still)
              : QStringLiteral("No backup has appeared in the backup folder for %1. Run the backup command in a "
                               "terminal, with your iPhone connected and unlocked:")
                    .arg(still));
    wizard::setCommand(stalledCommand_, backupCommand(selectedDevice_ ? selectedDevice_->udid : std::string()));
}

void iPhoneBackupWizardView::setBackupStallTime(std::chrono::milliseconds stallTime) {
    backupStallTime_ = stallTime;
}

void iPhoneBackupWizardView::backupStarted() {
    setScreen(BackupWizardScreen::monitoringBackup, 3);
    startBackupMonitoring();
}

void iPhoneBackupWizardView::backToCommands() {
    stopBackupMonitoring();
    setScreen(BackupWizardScreen::configureBackup, 2);
}

void iPhoneBackupWizardView::startBackupMonitoring() {
    if (!selectedDevice_) {
        logError("Cannot start monitoring - no device selected");
        return;
    }
    logInfo("📡 Starting backup monitoring for device: " + selectedDevice_->udid);
    isDetectingBackup_ = true;
    backupStalled_ = false;
    lastBackupActivity_.reset();
    lastBackupChange_ = std::chrono::steady_clock::now();
    checkBackupStatus();
    if (isDetectingBackup_) {
        backupMonitorTimer_.start();
    }
    refresh();
}

void iPhoneBackupWizardView::checkBackupStatus() {
    if (!selectedDevice_) {
        return;
    }
    const auto folder = deviceBackupFolder(selectedDevice_->udid);
    const BackupStatus status = readBackupStatus(folder);
    if (status.state == BackupStatus::State::finished) {
        logInfo(std::string("✅ Backup completed! Full backup: ") + (status.isFullBackup ? "true" : "false"));
        stopBackupMonitoring();
        platform::runOnMainQueue(this, [this, folder] { handleBackupCompleted(folder); });
        return;
    }
    noteBackupActivity(folder);
    if (status.state == BackupStatus::State::absent) {
        return;
    }
    if (!status.error.empty()) {
        logError("Error checking backup status: " + status.error);
        return;
    }
    if (!status.manifestModified) {
        return;
    }
    if (!lastBackupModificationDate_) {
        lastBackupModificationDate_ = status.manifestModified;
        logInfo("📅 Initial backup check - Manifest modified: " + describeTime(*status.manifestModified));
    } else if (*status.manifestModified > *lastBackupModificationDate_) {
        logInfo("📝 Backup updated! Manifest modified: " + describeTime(*status.manifestModified));
        lastBackupModificationDate_ = status.manifestModified;
    }
}

// A backup that writes nothing for the stall time has most likely stopped: idevicebackup2 gives up on a phone that
// was unplugged or locked and leaves its folder "uploading". Once it writes again, the watching screen comes back.
void iPhoneBackupWizardView::noteBackupActivity(const std::filesystem::path& folder) {
    const BackupActivity activity = readBackupActivity(folder);
    const auto now = std::chrono::steady_clock::now();
    if (!lastBackupActivity_ || activity != *lastBackupActivity_) {
        lastBackupActivity_ = activity;
        lastBackupChange_ = now;
        if (backupStalled_) {
            logInfo("📝 The backup is being written again");
            backupStalled_ = false;
            refresh();
        }
        return;
    }
    if (now - lastBackupChange_ < backupStallTime_) {
        return;
    }
    if (!backupStalled_) {
        logError("Backup seems to have stopped: nothing changed in " + folder.string() + " for " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - lastBackupChange_).count()) +
                 " s");
        backupStalled_ = true;
    }
    refresh(); // the minutes go on
}

void iPhoneBackupWizardView::stopBackupMonitoring() {
    logInfo("🛑 Stopping backup monitoring");
    backupMonitorTimer_.stop();
    isDetectingBackup_ = false;
    backupStalled_ = false;
    refresh();
}

void iPhoneBackupWizardView::handleBackupCompleted(const std::filesystem::path& folder) {
    detectedBackupPath_ = folder;
    backupWasChosen_ = false;
    const ChosenBackup seen = inspectChosenBackup(folder);
    // Asked for unless the backup says plainly that it is not encrypted.
    backupNeedsPassword_ = seen.problem != ChosenBackup::Problem::none || seen.isEncrypted;
    // The extract screen is the last of the steps: its counter says so from the start.
    setScreen(BackupWizardScreen::extractMessages, 4);
}

} // namespace quillobrandt
