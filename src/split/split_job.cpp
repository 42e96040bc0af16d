#include "split/split_job.h"

#include "common/conversions.h"
#include "common/error_report.h"
#include "common/failure.h"
#include "kantorel/config.h"
#include "split/names.h"
#include "split/page.h"
#include "split/pipeline.h"
#include "split/safe_file.h"

#include <optional>

namespace kantorel {
namespace {

// A step whose failure is known before the job reaches it.
struct KnownFailure {
  QString description;
};

// What the job settles before the first picture: the grid, the format and
// quality, and where each tile of each picture goes. The options cannot
// change while the job runs, so reading them once is the same as reading
// them at every step that uses them.
struct Plan {
  std::optional<int> rows;
  std::optional<int> columns;
  std::optional<int> cellCount;  // none: forming it overflows
  bool bmp = true;
  int quality = 0;
  std::optional<KnownFailure> qualityFailure;
  QString folder;
  bool relativeLinks = false;
  std::vector<QString> baseNames;
};

QString ExtensionOf(bool bmp) {
  return bmp ? kBmpExtension : kJpgExtension;
}

// The failure of writing tile n that is known in advance, in the order the
// tile step meets them: forming the tile number, then converting the quality.
std::optional<KnownFailure> KnownTileFailure(const Plan& plan, int n) {
  if (n + 1 > 32767)
    return KnownFailure{OverflowFailure().description()};
  if (!plan.bmp && plan.qualityFailure)
    return plan.qualityFailure;
  return std::nullopt;
}

std::vector<PicturePlan> PicturePlans(const Plan& plan) {
  std::vector<PicturePlan> pictures;
  pictures.reserve(plan.baseNames.size());
  for (size_t p = 0; p < plan.baseNames.size(); ++p) {
    PicturePlan picture;
    picture.pagePath = PagePath(plan.folder, plan.baseNames[p]);
    if (plan.cellCount) {
      picture.tilePaths.resize(static_cast<size_t>(*plan.cellCount));
      for (int n = 0; n < *plan.cellCount; ++n)
        if (!KnownTileFailure(plan, n))
          picture.tilePaths[n] = TilePath(plan.folder, plan.baseNames[p], n, ExtensionOf(plan.bmp));
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

class SplitJob {
public:
  explicit SplitJob(SplitHost& host) : host_(host), steps_(host, QStringLiteral("PushButton2_Click")) {}

  SplitSummary run() {
    SplitSummary summary;
    summary.stoppedAtCheck = !passChecks();
    if (!summary.stoppedAtCheck)
      splitAll();
    summary.failures = steps_.failures();
    return summary;
  }

private:
  // Steps 102 to 108. Rows or columns that round to less than 1 cannot cut
  // a picture, so they get the same message as negative ones.
  bool passChecks() {
    const bool badGrid = steps_.test(102, [&] {
      return NumericValue(host_.rowsText()) <= 0.5 || NumericValue(host_.columnsText()) <= 0.5;
    });
    if (badGrid) {
      host_.showMessage(QStringLiteral("You must input rows/cols."), box_style::kExclamation,
                        QStringLiteral("Input Rows/Cols"));
      return false;
    }
    if (steps_.test(106, [&] { return host_.entryCount() == 0; })) {
      host_.showMessage(QStringLiteral("No files added."), box_style::kExclamation,
                        QStringLiteral("No Files Added"));
      return false;
    }
    return true;
  }

  void splitAll() {
    plan_.folder = host_.outputFolderText();
    if (steps_.test(110, [&] { return !PathExists(plan_.folder); }))
      steps_.run(112, [&] { CreateFolder(plan_.folder); });
    host_.setPointer(Pointer::kBusy);  // 114
    steps_.run(116, [&] { plan_.rows = WholeNumber(NumericValue(host_.rowsText())); });
    steps_.run(118, [&] { plan_.columns = WholeNumber(NumericValue(host_.columnsText())); });
    const int count = host_.entryCount();
    host_.setProgressMaximum(count);  // 120
    // The picture counter is 16 bits wide; a longer list is not split.
    if (steps_.run(122, [&] { WholeNumber(count); }))
      splitPictures(count);
    host_.setProgressValue(0);  // 202
    host_.setPointer(Pointer::kStandard);
    host_.showMessage(QStringLiteral("Done."), box_style::kOkOnly, QString::fromUtf8(config::kProductTitle));  // 210
  }

  void settlePlan(int count) {
    if (plan_.rows && plan_.columns && *plan_.rows * *plan_.columns - 1 <= 32767)
      plan_.cellCount = *plan_.rows * *plan_.columns;
    plan_.bmp = host_.saveAsBmp();
    plan_.relativeLinks = host_.relativeLinks();
    if (!plan_.bmp) {
      try {
        plan_.quality = QualityValue(host_.qualityText());
      } catch (const Failure& failure) {
        plan_.qualityFailure = KnownFailure{failure.description()};
      }
    }
    QString base;
    for (int p = 1; p <= count; ++p) {
      const QString entry = host_.entryText(p);
      if (HasFileNamePart(entry))
        base = BaseNameOf(entry);
      plan_.baseNames.push_back(base);
    }
  }

  void splitPictures(int count) {
    settlePlan(count);
    PipelineSettings settings;
    if (plan_.cellCount)
      settings.grid = Grid(*plan_.rows, *plan_.columns);
    settings.format = plan_.bmp ? TileFormat::kBmp : TileFormat::kJpg;
    settings.quality = plan_.quality;
    settings.outputFolder = plan_.folder;
    settings.threads = SplitPipeline::DefaultThreads();
    std::vector<PicturePlan> pictures = PicturePlans(plan_);
    for (int p = 1; p <= count; ++p)
      pictures[p - 1].path = host_.entryText(p);
    SplitPipeline pipeline(std::move(settings), std::move(pictures));

    for (int p = 1; p <= count; ++p) {
      host_.setProgressValue(p);  // 124
      splitPicture(pipeline, p);
      pipeline.pictureFinished(p - 1);
    }
  }

  // Steps 126 to 198 for picture p. A picture that cannot be loaded gets no
  // tiles and no page: nothing of an earlier picture is written in its name.
  void splitPicture(SplitPipeline& pipeline, int p) {
    const QString base = plan_.baseNames[p - 1];  // 126 to 130
    const auto idle = [this] { host_.keepResponsive(); };
    const Outcome loaded = pipeline.pictureLoaded(p - 1, idle);
    if (!loaded.ok) {
      steps_.report(132, loaded.failure);
      return;
    }
    PageText page;
    page.start();               // 134
    page.setColumnPosition(1);  // 138
    page.openRow();             // 140
    if (!plan_.cellCount) {
      steps_.report(142, OverflowFailure().description());
      return;
    }
    for (int n = 0; n < *plan_.cellCount; ++n) {
      const bool bmp = plan_.bmp;                 // 146
      const int tileStep = bmp ? 148 : 152;
      if (const auto known = KnownTileFailure(plan_, n)) {
        steps_.report(tileStep, known->description);
      } else {
        const Outcome written = pipeline.tileWritten(p - 1, n, idle);
        if (!written.ok)
          steps_.report(tileStep, written.failure);
      }
      appendCell(page, base, n, ExtensionOf(bmp));  // 150/154, 156 to 168
    }
    page.close();  // 196
    steps_.run(198, [&] { WriteTextFile(PagePath(plan_.folder, base), page.bytes()); });
  }

  // Steps 156 to 168: the cell goes into the current row while the row has
  // room for it; otherwise the row is closed and a new one begun.
  void appendCell(PageText& page, const QString& base, int n, const QString& extension) {
    const auto cellPath = [&] {
      return plan_.relativeLinks ? TileFileName(base, n, extension) : TilePath(plan_.folder, base, n, extension);
    };
    if (*plan_.columns >= page.columnPosition()) {            // 156
      steps_.run(158, [&] { page.appendCell(cellPath()); });
      page.setColumnPosition(page.columnPosition() + 1);      // 160
    } else {
      page.closeRow();                                        // 162
      page.openRow();                                         // 164
      steps_.run(166, [&] { page.appendCell(cellPath()); });
      page.setColumnPosition(2);                              // 168
    }
  }

  SplitHost& host_;
  CommandSteps steps_;
  Plan plan_;
};

}  // namespace

SplitSummary RunSplitJob(SplitHost& host) {
  return SplitJob(host).run();
}

}  // namespace kantorel
