/*
 * Builds the dialog that edits an InputChoice, and runs the trigger learning while it is open. The
 * controls hold the choice: the constructor fills them from the applied one, and Choice() reads
 * them back whenever it is asked. Learning goes through a TriggerLearning: a button starts it, a
 * timer polls it, and a learned trigger is written into the same controls that typing uses.
 * Closing ends in done(), which settles what the service keeps before the dialog's result goes
 * out.
 */
#include "app/MidiInputDialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <tuple>
#include <utility>

namespace {

// How often the service is asked whether the trigger has come while learning.
constexpr int kLearnPollMs = 50;
constexpr int kChannels = 16;
// The channel list's entry for any channel, after the sixteen.
constexpr int kAnyEntry = kChannels;

// Where a list's entries keep the stable name and the service of their port.
constexpr int kStableNameRole = Qt::UserRole;
// The stable name sits in Qt::UserRole because addItem() stores its data there; the service needs
// a role of its own and a separate call.
constexpr int kServiceRole = Qt::UserRole + 1;

// Fills \a list with "(None)" and \a ports, and selects the one of stable name \a chosen of
// \a service; one that is not listed is added as missing, so that it can be kept.
void FillPorts(QComboBox* list, const std::vector<MidiPort>& ports, const std::string& chosen,
               const std::string& service)
{
    const auto add = [list](const QString& text, const std::string& stable,
                            const std::string& from) {
        // The entry has to exist before its service can be set: count() - 1 is the one just
        // appended.
        list->addItem(text, QString::fromStdString(stable));
        list->setItemData(list->count() - 1, QString::fromStdString(from), kServiceRole);
    };
    // "(None)" is always entry 0 and carries empty names, so below a selected of 0 also means that
    // no port has matched.
    add(QStringLiteral("(None)"), {}, {});
    int selected = 0;
    for (const MidiPort& port : ports) {
        // The name and the service must both match, as one name may occur under two services.
        // Before the port is added, count() is the index it will get: after "(None)" and two
        // ports, the third port gets 3. Should two ports match, the later one is selected.
        if (!chosen.empty() && port.stableName == chosen && port.service == service)
            selected = list->count();
        add(PortListText(port), port.stableName, port.service);
    }
    // The missing entry keeps the plain stable name and service as its data, with "(missing)" only
    // in the text, so OK without a change returns the same choice.
    if (!chosen.empty() && selected == 0) {
        selected = list->count();
        add(QStringLiteral("%1 (missing)").arg(QString::fromStdString(chosen)), chosen, service);
    }
    list->setCurrentIndex(selected);
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

// The stable name and the service of the port chosen in \a list; empty for "(None)".
std::pair<std::string, std::string> ChosenPort(const QComboBox* list)
{
    return {list->currentData(kStableNameRole).toString().toStdString(),
            list->currentData(kServiceRole).toString().toStdString()};
}

} // namespace

QString PortListText(const MidiPort& port)
{
    // A port without a shown name would otherwise be a blank line in the list.
    return QString::fromStdString(port.name.empty() ? port.stableName : port.name);
}

// The controls are filled before their signals are connected, so filling the lists stops no
// learning and writes no text; the calls at the end do the first update, once every control they
// read exists. The inputs go to the learning without being moved, since the source list is filled
// from them afterwards.
MidiInputDialog::MidiInputDialog(MidiBackend* service, const InputChoice& applied,
                                 std::vector<MidiPort> inputs, const std::vector<MidiPort>& outputs,
                                 QWidget* parent)
    : QDialog(parent), learning_(std::make_unique<TriggerLearning>(service, applied, inputs))
{
    setWindowTitle(QStringLiteral("Midi input"));
    auto* layout = new QGridLayout(this);
    // The dialog follows its layout's size hint and can't be resized by hand, so a text that grew
    // would resize it. The minimum widths below reserve room for the longer texts.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    const auto addLabel = [&](const QString& text, int row, QWidget* buddy) {
        auto* label = new QLabel(text, this);
        label->setBuddy(buddy);
        layout->addWidget(label, row, 0);
        return label;
    };

    // Created in tab order: the source first, so that it has the focus at start.
    sources_ = new QComboBox(this);
    sources_->setObjectName(QStringLiteral("sources"));
    FillPorts(sources_, inputs, applied.source, applied.sourceService);
    addLabel(QStringLiteral("Midi &In"), 0, sources_);
    layout->addWidget(sources_, 0, 1, 1, 2);

    words_ = new QLabel(this);
    words_->setObjectName(QStringLiteral("trigger"));
    words_->setMinimumWidth(
        words_->fontMetrics().horizontalAdvance(QStringLiteral("Controller 127 on any channel")));
    // As wide as its text while it listens, so that the dialog keeps its size.
    learn_ = new QPushButton(QStringLiteral("Stop &learning"), this);
    learn_->setMinimumWidth(learn_->sizeHint().width());
    learn_->setText(QStringLiteral("&Learn"));
    learn_->setObjectName(QStringLiteral("learn"));
    // With auto-default on, Enter would press Learn while it has the focus, instead of OK.
    learn_->setAutoDefault(false);
    addLabel(QStringLiteral("Trigger"), 1, nullptr);
    layout->addWidget(words_, 1, 1);
    layout->addWidget(learn_, 1, 2);
    learnState_ = new QLabel(this);
    learnState_->setObjectName(QStringLiteral("learnState"));
    learnState_->setWordWrap(true);
    learnState_->setMinimumWidth(learnState_->fontMetrics().averageCharWidth() * 44);
    layout->addWidget(learnState_, 2, 1, 1, 2);

    // The trigger typed in: its kind, its number and its channel.
    auto* typed = new QHBoxLayout;
    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("kind"));
    // The order matters: an entry's index is cast to TriggerKind in Choice() and back in
    // ShowTyped(), so it must match the enum's values.
    kind_->addItems(
        {QStringLiteral("Controller"), QStringLiteral("Note"), QStringLiteral("Program")});
    addLabel(QStringLiteral("&Kind"), 3, kind_);
    typed->addWidget(kind_);
    number_ = new QSpinBox(this);
    number_->setObjectName(QStringLiteral("number"));
    number_->setRange(0, 127);
    auto* numberLabel = new QLabel(QStringLiteral("N&umber"), this);
    numberLabel->setBuddy(number_);
    typed->addWidget(numberLabel);
    typed->addWidget(number_);
    channel_ = new QComboBox(this);
    channel_->setObjectName(QStringLiteral("channel"));
    for (int number = 1; number <= kChannels; ++number)
        channel_->addItem(QString::number(number));
    channel_->addItem(QStringLiteral("any"));
    auto* channelLabel = new QLabel(QStringLiteral("C&hannel"), this);
    channelLabel->setBuddy(channel_);
    typed->addWidget(channelLabel);
    typed->addWidget(channel_);
    typed->addStretch();
    layout->addLayout(typed, 3, 1, 1, 2);

    auto* modes = new QVBoxLayout;
    auto* eachPress = new QRadioButton(QStringLiteral("&Each press flips"), this);
    eachPress->setObjectName(QStringLiteral("eachPressFlips"));
    auto* follows = new QRadioButton(QStringLiteral("&Follows the value"), this);
    follows->setObjectName(QStringLiteral("followsTheValue"));
    mode_ = new QButtonGroup(this);
    // The button ids are the enum's values, which lets Choice() cast checkedId() straight back to
    // a TriggerMode.
    mode_->addButton(eachPress, static_cast<int>(TriggerMode::EachPressFlips));
    mode_->addButton(follows, static_cast<int>(TriggerMode::FollowsTheValue));
    mode_->button(static_cast<int>(applied.mode))->setChecked(true);
    modes->addWidget(eachPress);
    modes->addWidget(follows);
    addLabel(QStringLiteral("Mode"), 4, nullptr)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addLayout(modes, 4, 1, 1, 2);

    feedback_ = new QComboBox(this);
    feedback_->setObjectName(QStringLiteral("feedback"));
    FillPorts(feedback_, outputs, applied.feedback, applied.feedbackService);
    addLabel(QStringLiteral("Feedback &to"), 5, feedback_);
    layout->addWidget(feedback_, 5, 1, 1, 2);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    layout->addWidget(buttons, 6, 0, 1, 3);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    poll_ = new QTimer(this);
    poll_->setInterval(kLearnPollMs);
    connect(poll_, &QTimer::timeout, this, &MidiInputDialog::PollLearning);
    connect(learn_, &QPushButton::clicked, this, &MidiInputDialog::ToggleLearning);
    // Learning belongs to the source it listens to.
    connect(sources_, &QComboBox::currentIndexChanged, this, [this] {
        // Stopping comes before ShowLearning(), which reads Listening() to label the button.
        if (learning_->Listening()) {
            poll_->stop();
            learning_->Stop();
        }
        ShowLearning({});
    });
    connect(kind_, &QComboBox::currentIndexChanged, this, &MidiInputDialog::ShowTrigger);
    connect(number_, &QSpinBox::valueChanged, this, &MidiInputDialog::ShowTrigger);
    connect(channel_, &QComboBox::currentIndexChanged, this, &MidiInputDialog::ShowTrigger);

    ShowTyped(applied.trigger);
    ShowLearning({});
    sources_->setFocus();
}

MidiInputDialog::~MidiInputDialog() = default;

InputChoice MidiInputDialog::Choice() const
{
    InputChoice choice;
    std::tie(choice.source, choice.sourceService) = ChosenPort(sources_);
    choice.trigger.kind = static_cast<TriggerKind>(kind_->currentIndex());
    choice.trigger.number = static_cast<std::uint8_t>(number_->value());
    // Entries count from 0 and channels from 1: entry 9 is channel 10, and entry 16, after the
    // last channel, is any.
    choice.trigger.channel = channel_->currentIndex() == kAnyEntry
                                 ? kAnyChannel
                                 : static_cast<std::uint8_t>(channel_->currentIndex() + 1);
    choice.mode = static_cast<TriggerMode>(mode_->checkedId());
    std::tie(choice.feedback, choice.feedbackService) = ChosenPort(feedback_);
    return choice;
}

// OK, Cancel, Escape and closing the window all come through here. The service is settled before
// QDialog::done() hides the dialog and emits its signals, so whoever handles those can already ask
// Held().
void MidiInputDialog::done(int result)
{
    poll_->stop();
    if (result == Accepted) {
        const InputChoice choice = Choice();
        learning_->Keep(choice.source, choice.sourceService);
    } else {
        learning_->Restore();
    }
    QDialog::done(result);
}

void MidiInputDialog::ToggleLearning()
{
    if (learning_->Listening()) {
        poll_->stop();
        learning_->Stop();
        ShowLearning({});
        return;
    }
    const auto [source, service] = ChosenPort(sources_);
    // When the start fails, the timer stays off and the line shows the usual hint.
    if (!learning_->Start(source, service)) {
        ShowLearning({});
        return;
    }
    poll_->start();
    ShowLearning(
        QStringLiteral("Listening to %1: press the pedal, key or pad to learn.").arg(SourceName()));
}

void MidiInputDialog::PollLearning()
{
    // Runs at each tick of the timer; until a trigger has come, the controls stay untouched.
    const std::optional<Trigger> learned = learning_->Poll();
    if (!learned)
        return;
    poll_->stop();
    // Overwrites the kind, number and channel typed so far; the mode and the feedback stay as
    // chosen.
    ShowTyped(*learned);
    ShowLearning(QStringLiteral("Learned from %1.").arg(SourceName()));
}

void MidiInputDialog::ShowTyped(const Trigger& trigger)
{
    kind_->setCurrentIndex(static_cast<int>(trigger.kind));
    number_->setValue(trigger.number);
    channel_->setCurrentIndex(trigger.channel == kAnyChannel ? kAnyEntry : trigger.channel - 1);
    // The setters signal only a change. For controller 0 on channel 1, which a new dialog's
    // controls already show, none fires, and the words would stay empty without this call.
    ShowTrigger();
}

void MidiInputDialog::ShowTrigger()
{
    // Reads the trigger through Choice(), so the words tell what OK would return.
    words_->setText(QString::fromStdString(TriggerWords(Choice().trigger)));
}

// An empty state asks for the standing hint, which depends on whether a source is chosen.
void MidiInputDialog::ShowLearning(const QString& state)
{
    const bool listening = learning_->Listening();
    // A missing source counts as chosen, as its entry has a stable name; only "(None)" has none.
    const bool chosen = !ChosenPort(sources_).first.empty();
    learn_->setText(listening ? QStringLiteral("Stop &learning") : QStringLiteral("&Learn"));
    // While listening the button stays enabled whatever the source, so that learning can be
    // stopped.
    learn_->setEnabled(chosen || listening);
    if (!state.isEmpty())
        learnState_->setText(state);
    else if (!chosen)
        learnState_->setText(QStringLiteral("Choose a Midi In to learn the trigger from it."));
    else
        learnState_->setText(QStringLiteral("Learn takes the next controller, note or program "
                                            "change from %1.")
                                 .arg(SourceName()));
}

QString MidiInputDialog::SourceName() const
{
    // The text as listed, so a missing source is named with its "(missing)".
    return sources_->currentText();
}
