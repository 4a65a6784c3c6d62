// Showing, capturing and saving the page on screen; moving through the pages and adding one.
#include "editor/editor.h"

#include "conversions/conversions.h"
#include "editor/steps.h"

#include <algorithm>

namespace tallimor {

namespace {

const QString NumberTooLow = QStringLiteral("Enter a number greater than -32,769");
const QString AmountOutOfRange =
    QStringLiteral("Enter an amount between -922,337,203,685,477 and 922,337,203,685,477");

// Sets the seven boxes, in box order, to the page's fields as the user sees them. Values the
// boxes cannot show (no date, no amount, amounts and numbers of zero or below, dates outside
// the years the conversions know) give empty boxes.
void ShowFields(View &view, const PageRecord &page)
{
    view.SetFieldText(Box::Profit, TrimBoth(page.ProfitText));
    view.SetFieldText(Box::Purchase, TrimBoth(page.PurchaseText));
    view.SetFieldText(Box::Number, page.Number > 0 ? TrimLeft(SignedNumberText(page.Number)) : QString());
    view.SetFieldText(Box::Recent, TrimBoth(page.RecentText));
    const std::optional<Amount> amount = DoubleToAmount(page.TotalAmount);
    view.SetFieldText(Box::Total, amount && amount->units > 0 ? FormatAmount(*amount) : QString());
    view.SetFieldText(Box::Date,
                      page.DateSerial != NoDateSentinel ? DayToDateText(page.DateSerial) : QString());
    view.SetFieldText(Box::Owned, TrimBoth(page.OwnedText));
}

}  // namespace

Editor::Editor(View &view, Dialogs &dialogs, FileLayer &files) : view_(view), dialogs_(dialogs), files_(files)
{
    files_.SetChangeProgress(
        [this](std::int64_t done, std::int64_t total) { ChangeProgressed(done, total); });
}

Editor::~Editor()
{
    files_.SetChangeProgress({});
}

void Editor::ChangeProgressed(std::int64_t done, std::int64_t total)
{
    const std::int64_t percent = total > 0 ? std::clamp<std::int64_t>(done * 100 / total, 0, 100) : 0;
    const QString what = changing_.isEmpty() ? QStringLiteral("changing") : changing_;
    progressShown_ = true;
    view_.ShowProgress(QStringLiteral("%1: %2, %3% done").arg(state_.FileName, what).arg(percent));
}

Editor::Changing::Changing(Editor &editor, QString what) : editor_(editor)
{
    editor_.changing_ = std::move(what);
}

Editor::Changing::~Changing()
{
    editor_.changing_.clear();
    if (editor_.progressShown_) {
        editor_.progressShown_ = false;
        editor_.view_.SetCaption(editor_.caption_);
    }
}

void Editor::CaptureFields()
{
    PageRecord &page = state_.Buffer;
    captured_ = {};

    page.ProfitText = StoreFixed(view_.FieldText(Box::Profit), ShortTextWidth);
    page.PurchaseText = StoreFixed(view_.FieldText(Box::Purchase), ShortTextWidth);

    const QString number = view_.FieldText(Box::Number);
    page.Number = 0;
    if (IsNumberText(number)) {
        if (const std::optional<std::int16_t> value = TextToInt16(number))
            page.Number = *value;
        else
            captured_ = {Box::Number, number};
    }

    page.RecentText = StoreFixed(view_.FieldText(Box::Recent), ShortTextWidth);

    const QString total = view_.FieldText(Box::Total);
    page.TotalAmount = 0.0;
    if (IsNumberText(total)) {
        if (const std::optional<Amount> amount = TextToAmount(total))
            page.TotalAmount = AmountToDouble(*amount);
        else if (captured_.box < 0)
            captured_ = {Box::Total, total};
    }

    const QString date = view_.FieldText(Box::Date);
    page.DateSerial = IsDateText(date) ? DateTextToDay(date).value_or(NoDateSentinel) : NoDateSentinel;

    page.OwnedText = StoreFixed(view_.FieldText(Box::Owned), OwnedTextWidth);
}

void Editor::TakeAsShown()
{
    CaptureFields();
    state_.Snapshot = state_.Buffer;
    shown_ = captured_;
}

void Editor::ReadAndShow()
{
    if (state_.FileNumber == 0)
        return;
    Attempt(PageFailure("could not be read", state_.CurrentRecord),
            [&] { ReadRecord(files_, state_.FileNumber, state_.CurrentRecord, state_.Buffer); });
    ShowFields(view_, state_.Buffer);
    TakeAsShown();
    UpdateCaption();
    view_.FocusField(Box::Profit);
}

void Editor::ShowCurrentRecord()
{
    try {
        ReadAndShow();
    } catch (const StepFailed &failure) {
        ShowFailure(failure.Text());
    }
}

bool Editor::SaveIfChanged()
{
    if (ToldNoFileOpen())
        return false;
    if (state_.FileNumber == 0)
        return true;
    CaptureFields();
    const bool unchanged = state_.Buffer == state_.Snapshot && captured_ == shown_;
    if (captured_.box >= 0 && !unchanged) {
        // Storing it would put another number in its place: the user is asked for one that fits.
        ReportUnstorable(captured_);
        return false;
    }
    if (state_.Buffer == state_.Snapshot)
        return true;
    try {
        const Changing changing(*this, QStringLiteral("saving page %1").arg(state_.CurrentRecord));
        WritePage(files_, state_.FileNumber, state_.CurrentRecord, state_.Buffer,
                  PageFailure("could not be saved", state_.CurrentRecord));
    } catch (const StepFailed &failure) {
        ShowFailure(failure.Text());
        // A save left unfinished is finished when the file is opened again; until then any
        // later save of this page would fail the same way, and every command with it.
        if (failure.FileLeft())
            LeaveFile();
        return false;
    }
    return true;
}

void Editor::LoadOpenedFile()
{
    if (state_.FileNumber == 0)
        return;
    // A file that cannot be loaded is closed again, and the editor is as it was before.
    const Kept kept = Keep();
    fileClosed_ = false;
    try {
        state_.RecordCount =
            Attempt(QStringLiteral("The pages of %1 could not be counted").arg(state_.FileName),
                    [&] { return CountRecords(files_, state_.FileNumber); });
        state_.CurrentRecord = 1;
        if (state_.RecordCount < 1) {
            // Taken as shown first, so that nothing the boxes held goes into the new file.
            TakeAsShown();
            if (!AddPage()) {
                Restore(kept);
                CloseQuietly();
            }
            return;
        }
        ReadAndShow();
    } catch (const StepFailed &failure) {
        Restore(kept);
        CloseQuietly();
        ShowFailure(failure.Text());
    }
}

void Editor::UpdateCaption()
{
    SetCaption(state_.FileName + QStringLiteral(": Stock ") + SignedNumberText(state_.CurrentRecord) +
               QStringLiteral(" of ") + SignedNumberText(state_.RecordCount));
}

bool Editor::AddPage()
{
    if (ToldNoFileOpen())
        return false;
    if (state_.FileNumber == 0)
        return true;
    if (state_.RecordCount >= MaxRecordCount) {
        // Told before anything is saved: the command writes nothing, and the boxes keep what
        // was typed.
        ShowFailure(QStringLiteral("%1 is full: a page file holds at most 2,147,483,647 pages.")
                        .arg(state_.FileName));
        return false;
    }
    if (!SaveIfChanged())
        return false;
    const Kept kept = Keep();
    std::optional<PageUndo> appended;
    try {
        for (int box = 0; box < FieldBoxCount; ++box)
            view_.SetFieldText(box, QString());
        CaptureFields();
        ++state_.RecordCount;
        // Always at the end of the file, whichever page was on screen.
        const Changing changing(*this, QStringLiteral("adding page %1").arg(state_.RecordCount));
        appended =
            WritePageUndoably(files_, state_.FileNumber, state_.RecordCount, state_.Buffer,
                              QStringLiteral("A new page could not be added to %1").arg(state_.FileName));
        state_.CurrentRecord = state_.RecordCount;
        ReadAndShow();
    } catch (const StepFailed &failure) {
        // A page that cannot be shown is taken off again: RecordCount counts only pages the
        // user has seen added, and the page typed before is back in the boxes. A page that
        // cannot be taken off leaves the file holding a page nobody saw, or a change still to
        // finish: the file is left.
        bool putBack = true;
        if (appended) {
            const Changing changing(*this, QStringLiteral("taking off page %1").arg(state_.RecordCount));
            putBack = appended->PutBack(files_);
        }
        Restore(kept);
        ShowFailure(failure.Text());
        if (failure.FileLeft() || !putBack)
            LeaveFile();
        return false;
    }
    return true;
}

void Editor::NextPage()
{
    if (!SaveIfChanged())
        return;
    const std::int32_t previous = state_.CurrentRecord;
    if (state_.CurrentRecord >= state_.RecordCount) {
        dialogs_.MessageBox(QStringLiteral("There are no records greater than ") +
                                SignedNumberText(state_.RecordCount) + QLatin1Char('.'),
                            Buttons::Ok, QString());
    } else {
        ++state_.CurrentRecord;
    }
    ShowOrGoBack(previous);
}

void Editor::PreviousPage()
{
    if (!SaveIfChanged())
        return;
    const std::int32_t previous = state_.CurrentRecord;
    if (state_.CurrentRecord <= 1)
        dialogs_.MessageBox(QStringLiteral("There are no records less than 1."), Buttons::Ok, QString());
    else
        --state_.CurrentRecord;
    ShowOrGoBack(previous);
}

void Editor::ShowOrGoBack(std::int32_t previous)
{
    try {
        ReadAndShow();
    } catch (const StepFailed &failure) {
        // The boxes still hold the page they held, so they stay tied to its number.
        state_.CurrentRecord = previous;
        ShowFailure(failure.Text());
    }
}

void Editor::ShowFailure(const QString &text)
{
    dialogs_.MessageBox(text, FileErrorBox, FileErrorTitle);
}

void Editor::ReportUnstorable(const Unstorable &value)
{
    QString text = AmountOutOfRange;
    if (value.box == Box::Number)
        text = IsNegativeNumberText(value.text) ? NumberTooLow : NumberTooLargeText;
    // Shown as the whole-number check shows NumberTooLargeText.
    TellAndMoveFocus(text, value.box);
}

void Editor::CloseQuietly()
{
    if (state_.FileNumber == 0)
        return;
    try {
        // A command that left the file has closed it already.
        if (files_.IsOpen(state_.FileNumber))
            files_.Close(state_.FileNumber);
    } catch (const FileError &) {
        // Everything written to it has been written; a failing close loses nothing more.
    }
    state_.FileNumber = 0;
}

void Editor::LeaveFile()
{
    CloseQuietly();
    state_.FileName.clear();
    for (int box = 0; box < FieldBoxCount; ++box)
        view_.SetFieldText(box, QString());
    SetCaption(ApplicationTitle);
    fileClosed_ = true;
}

bool Editor::ToldNoFileOpen()
{
    if (!fileClosed_)
        return false;
    dialogs_.MessageBox(NoFileOpenText, Buttons::Ok | Icon::Exclamation, QString());
    return true;
}

void Editor::SetCaption(const QString &caption)
{
    caption_ = caption;
    view_.SetCaption(caption);
}

Editor::Kept Editor::Keep() const
{
    Kept kept{state_, shown_, fileClosed_, caption_, {}};
    for (int box = 0; box < FieldBoxCount; ++box)
        kept.boxes[box] = view_.FieldText(box);
    return kept;
}

void Editor::Restore(const Kept &kept)
{
    state_ = kept.state;
    shown_ = kept.shown;
    fileClosed_ = kept.fileClosed;
    if (caption_ != kept.caption)
        SetCaption(kept.caption);
    for (int box = 0; box < FieldBoxCount; ++box) {
        if (view_.FieldText(box) != kept.boxes[box])
            view_.SetFieldText(box, kept.boxes[box]);
    }
}

QString Editor::PageFailure(const char *what, std::int32_t n) const
{
    return QStringLiteral("Page %1 of %2 %3").arg(n).arg(state_.FileName, QString::fromLatin1(what));
}

void Editor::EndProgram()
{
    ended_ = true;
    view_.CloseWindow();
}

}  // namespace tallimor
