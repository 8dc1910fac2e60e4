#pragma once
// The effects panel: one radio button per picture effect, in the panel
// colours of the window's skin. A click applies the
// effect at once and records it as the main window's selection, from which
// the window applies it again later. The panel keeps no selection of its own.
#include <QDialog>
#include <QRect>
#include <array>

class QRadioButton;
class CLumoraDlg;
class GraphApi;

class EffectSetDlg : public QDialog {
    Q_OBJECT
  public:
    // The effects panel: 84 x 285 dialog units.
    static constexpr int kTemplateWidth = 84;
    static constexpr int kTemplateHeight = 285;

    struct Button {
        int id;
        int x, y;   // dialog units
        int width;  // dialog units; all are 10 high
        bool shown;
        int number;  // the effect type a click sends
    };
    // In template order; the 21 form one radio group.
    static constexpr std::array<Button, 21> kButtons{{
        {1011, 13, 10, 48, true, 1},    {1012, 7, 268, 48, false, 2},
        {1013, 13, 23, 48, true, 3},    {1014, 13, 36, 48, true, 4},
        {1015, 13, 49, 48, true, 5},    {1016, 13, 62, 58, true, 6},
        {1017, 13, 75, 48, true, 7},    {1018, 13, 88, 48, true, 8},
        {1019, 13, 101, 48, true, 9},   {1020, 13, 114, 48, true, 10},
        {1021, 13, 127, 48, true, 11},  {1022, 13, 140, 48, true, 12},
        {1027, 13, 153, 48, true, 13},  {1028, 29, 268, 48, false, 14},
        {1029, 13, 166, 48, true, 15},  {1030, 13, 179, 48, true, 16},
        {1031, 13, 192, 48, true, 17},  {1032, 13, 205, 48, true, 18},
        {1033, 13, 218, 48, true, 19},  {1034, 13, 231, 48, true, 20},
        {1036, 13, 244, 49, false, 21},
    }};

    // `main` is the window whose selection the panel sets; the panel is made
    // a child of it and moved into its panel placeholder by the window.
    EffectSetDlg(GraphApi& graph, CLumoraDlg& main);

    // The client rectangle taken at initialisation.
    const QRect& PanelRect() const { return m_rcPanel; }
    QRadioButton* EffectButton(int id) const;

    // Takes the panel colours of a skin (out-of-range indexes: the base skin's).
    void ApplySkin(int skinIndex);

  protected:
    void paintEvent(QPaintEvent*) override {}  // the background and the buttons

  private:
    void OnInitDialog();
    void FitCaptions();
    void OnEffect(int number);

    GraphApi& m_graph;
    CLumoraDlg& m_main;
    QRect m_rcPanel;
};
