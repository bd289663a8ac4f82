// TZKImage: a toolbar picture that swaps its bitmap when it is enabled or
// disabled; a disabled picture ignores clicks.
#pragma once

#include <QLabel>

namespace isp {

class TZKImage final : public QLabel {
    Q_OBJECT
  public:
    explicit TZKImage(QWidget* parent = nullptr);
    // Enable or disable, and load the named picture (":/data/<name>").
    void ZKenable(const char* name);
    void ZKdisable(const char* name);
    const QString& PictureName() const { return picture_; }

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    void Load(const char* name);
    QString picture_;
};

}  // namespace isp
