#pragma once
// A window's press after the download behind an interface of plain types, so
// that a benchmark can run this tree's core in turns with another tree's
// (built under a namespace of its own, bench/CMakeLists.txt).
#include <cstddef>
#include <memory>
#include <string>

namespace bench {

class PressWindow {
public:
    virtual ~PressWindow() = default;
    // As the window makes a press: the counts reset, the page read into the
    // window's sheet, the labels, the clipboard forms. Answers the forms'
    // bytes, the plain text's first.
    virtual std::size_t Press(std::string page, std::size_t* plainBytes = nullptr) = 0;
    // The page read into a fresh sheet; answers its row count.
    virtual int Read(const std::string& page) = 0;
    // The window's sheet lets go of every stored text.
    virtual void Clear() = 0;
};

std::unique_ptr<PressWindow> NewPressWindow();
// The same of the other tree's core, in a build that has it.
std::unique_ptr<PressWindow> NewBaselinePressWindow();

}  // namespace bench
