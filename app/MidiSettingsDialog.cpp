#include "app/MidiSettingsDialog.h"

#include "widgets/DialogUnits.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

namespace {

constexpr int kChannels = 16;
// The height of one line of a dropped-down list, in dialog units.
constexpr int kListLineHeight = 8;

// An editable, unsorted drop-down list; \a height includes the dropped-down list, which shows
// as many entries as fit in it.
QComboBox* AddList(QWidget* parent, const DialogUnits& units, int x, int y, int width, int height,
                   const QString& name)
{
    auto* list = new QComboBox(parent);
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
    list->setAccessibleName(name);
    const int editHeight = list->sizeHint().height();
    list->setGeometry(units.X(x), units.Y(y), units.X(width), editHeight);
    list->setMaxVisibleItems(
        std::max(1, (units.Y(height) - editHeight) / units.Y(kListLineHeight)));
    return list;
}

QLabel* AddText(QWidget* parent, const QString& text, const QRect& rect)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setGeometry(rect);
    return label;
}

// The message's row, under the lists and the OK button: where its labels and boxes begin, and
// how wide they are, in dialog units.
constexpr int kRowLabelY = 68;
constexpr int kRowBoxY = 81;
constexpr int kRowLabelWidth = 48;
constexpr int kRowBoxWidth = 36;
// The dialog's height with the row: the row's boxes and the margin under the OK button.
constexpr int kHeight = 102;
// The value box's entry that stands for none: nothing is sent in that state.
constexpr int kNoValue = -1;

// A state's value: 0 to 127, or none, which may be typed as well as reached with the arrows.
class ValueBox : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString& text, int& pos) const override
    {
        if (IsNoneSoFar(text))
            return text.compare(specialValueText(), Qt::CaseInsensitive) == 0
                       ? QValidator::Acceptable
                       : QValidator::Intermediate;
        return QSpinBox::validate(text, pos);
    }

    int valueFromText(const QString& text) const override
    {
        if (text.compare(specialValueText(), Qt::CaseInsensitive) == 0)
            return minimum();
        return QSpinBox::valueFromText(text);
    }

    void fixup(QString& text) const override
    {
        if (IsNoneSoFar(text))
            text = specialValueText();
        else
            QSpinBox::fixup(text);
    }

private:
    bool IsNoneSoFar(const QString& text) const
    {
        return !text.isEmpty() && specialValueText().startsWith(text, Qt::CaseInsensitive);
    }
};

// A number box of the message's row, centred at \a centre under its label \a text, which
// gives it its mnemonic; \a name is its name for screen readers.
QSpinBox* AddNumber(QWidget* parent, const DialogUnits& units, int centre, const QString& text,
                    const QString& name, int minimum)
{
    QSpinBox* box = minimum == kNoValue ? new ValueBox(parent) : new QSpinBox(parent);
    box->setRange(minimum, 127);
    if (minimum == kNoValue)
        box->setSpecialValueText(QStringLiteral("none"));
    box->setAccessibleName(name);
    box->setGeometry(units.X(centre - kRowBoxWidth / 2), units.Y(kRowBoxY), units.X(kRowBoxWidth),
                     box->sizeHint().height());
    auto* label = AddText(parent, text,
                          units.Rect(centre - kRowLabelWidth / 2, kRowLabelY, kRowLabelWidth, 8));
    label->setBuddy(box);
    return box;
}

// The value that a state's \a box holds: nullopt for none.
std::optional<std::uint8_t> ValueOf(const QSpinBox* box)
{
    if (box->value() == kNoValue)
        return std::nullopt;
    return static_cast<std::uint8_t>(box->value());
}

// The list's entry that its text names: the selected one, or the one typed in full. -1 when
// nothing is selected or the typed text is no entry.
int ChosenIndex(const QComboBox* list)
{
    const int index = list->currentIndex();
    if (index >= 0 && list->currentText() == list->itemText(index))
        return index;
    return list->findText(list->currentText(), Qt::MatchExactly);
}

} // namespace

QString PortEntryText(int index, const std::string& name)
{
    if (name.empty())
        return QStringLiteral("Output %1 (name unavailable)").arg(index + 1);
    return QString::fromStdString(name);
}

MidiSettingsDialog::MidiSettingsDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("Midi settings"));
    const DialogUnits units(font());
    setFixedSize(units.Size(195, kHeight));

    // Created in tab order: the port list first, so that it has the focus at start.
    auto* portLabel = AddText(this, QStringLiteral("Midi Out"), units.Rect(21, 9, 94, 8));
    portList_ = AddList(this, units, 7, 22, 123, 71, QStringLiteral("Midi Out"));
    portList_->setObjectName(QStringLiteral("ports"));
    portLabel->setBuddy(portList_);

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setGeometry(units.Rect(66, 47, 63, 14));
    ok_->setAutoDefault(false);
    connect(ok_, &QPushButton::clicked, this, &MidiSettingsDialog::TakeChoice);

    channelList_ = AddList(this, units, 156, 22, 26, 157, QStringLiteral("Channel"));
    channelList_->setObjectName(QStringLiteral("channels"));
    auto* channelLabel = AddText(this, QStringLiteral("Channel"), units.Rect(151, 9, 37, 8));
    channelLabel->setBuddy(channelList_);

    // The message's row: the controller under the port list's left, PRE's value under OK and
    // POST's under the channel list.
    controller_ =
        AddNumber(this, units, 32, QStringLiteral("&Controller"), QStringLiteral("Controller"), 0);
    controller_->setObjectName(QStringLiteral("controller"));
    preValue_ = AddNumber(this, units, 97, QStringLiteral("&PRE value"),
                          QStringLiteral("PRE value"), kNoValue);
    preValue_->setObjectName(QStringLiteral("preValue"));
    postValue_ = AddNumber(this, units, 169, QStringLiteral("P&OST value"),
                           QStringLiteral("POST value"), kNoValue);
    postValue_->setObjectName(QStringLiteral("postValue"));

    portList_->addItem(QStringLiteral("(None)"));
    for (int number = 1; number <= kChannels; ++number)
        channelList_->addItem(QString::number(number));

    setTabOrder(portList_, ok_);
    setTabOrder(ok_, channelList_);
    setTabOrder(channelList_, controller_);
    setTabOrder(controller_, preValue_);
    setTabOrder(preValue_, postValue_);
}

int MidiSettingsDialog::exec()
{
    FillLists();
    return QDialog::exec();
}

// Lists the outputs and selects the port, channel and message that came in.
void MidiSettingsDialog::FillLists()
{
    if (!outputs.empty()) {
        for (std::size_t index = 0; index < outputs.size(); ++index)
            portList_->addItem(PortEntryText(static_cast<int>(index), outputs[index]));
        portList_->setCurrentIndex(port + 1);
    } else {
        portList_->setCurrentIndex(-1);
    }
    if (port == kPortNotListed)
        portList_->setEditText(missingName);
    channelList_->setCurrentIndex(channel);
    controller_->setValue(message.controller);
    preValue_->setValue(message.preValue ? *message.preValue : kNoValue);
    postValue_->setValue(message.postValue ? *message.postValue : kNoValue);
    portList_->setFocus();
}

// Takes the chosen port, channel and message, keeping each one whose list has no valid choice.
void MidiSettingsDialog::TakeChoice()
{
    if (const int index = ChosenIndex(portList_); index >= 0) {
        port = index - 1;
        portChosen = true;
    }
    if (const int index = ChosenIndex(channelList_); index >= 0)
        channel = index;
    message.controller = static_cast<std::uint8_t>(controller_->value());
    message.preValue = ValueOf(preValue_);
    message.postValue = ValueOf(postValue_);
    chosen = true;
    done(Accepted);
}

void MidiSettingsDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter presses OK only where OK has the focus; anywhere else it closes the dialog
    // without reading the lists, as Escape does. The keypad's Enter acts as Return.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (ok_->hasFocus())
            TakeChoice();
        else
            accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
