/*
 * Drives the core's reading, labelling and clipboard calls behind PressWindow, with a sheet that
 * presses reuse and reads leave alone, and defines whichever factory TOLVIK_BENCH_BASELINE_CORE
 * selects.
 */
#include "presswindow.h"

#include "core/reader/readers.h"
#include "core/sheet/clipboardtext.h"
#include "core/sheet/sheet.h"

namespace bench {
namespace {

class Window final : public PressWindow {
public:
    std::size_t Press(std::string page, std::size_t* plainBytes) override {
        sheet_.SetRowCount(2);
        sheet_.SetColCount(7);
        // What the header row leaves of the page is what the price rows are read from, so this
        // call comes first.
        std::string rest = tolvik::ReadHeaderRow(sheet_, hasVolume_, std::move(page));
        tolvik::ReadPriceRows(sheet_, hasVolume_, std::move(rest));
        tolvik::LabelSheet(sheet_);
        const tolvik::ClipboardForms forms = tolvik::SheetClipboardForms(sheet_);
        if (plainBytes) *plainBytes = forms.plain.size();
        std::size_t size = forms.plain.size();
        for (const tolvik::ClipboardForm& form : forms.typed) size += form.data.size();
        return size;
    }

    int Read(const std::string& page) override {
        tolvik::Sheet sheet(7, 2);
        bool hasVolume = false;
        tolvik::ReadPriceRows(sheet, hasVolume, tolvik::ReadHeaderRow(sheet, hasVolume, page));
        return sheet.RowCount();
    }

    void Clear() override {
        tolvik::Sheet fresh;
        // The old contents pass to fresh and are destroyed with it on return; hasVolume_ keeps its
        // value.
        sheet_.Swap(fresh);
    }

private:
    tolvik::Sheet sheet_;
    bool hasVolume_ = false;
};

}  // namespace

#ifdef TOLVIK_BENCH_BASELINE_CORE
std::unique_ptr<PressWindow> NewBaselinePressWindow() { return std::make_unique<Window>(); }
#else
std::unique_ptr<PressWindow> NewPressWindow() { return std::make_unique<Window>(); }
#endif

}  // namespace bench
