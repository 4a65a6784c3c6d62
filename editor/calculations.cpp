// The holding calculations and the copying of their results into the page.
#include "editor/editor.h"

#include "conversions/conversions.h"

#include <cmath>

namespace tallimor {

std::optional<QString> Editor::Figure(int factorBox, FigureKind kind)
{
    const std::optional<double> recent = TextToDouble(view_.FieldText(Box::Recent));
    const std::optional<double> purchase = TextToDouble(view_.FieldText(Box::Purchase));
    const std::optional<double> factor = TextToDouble(view_.FieldText(factorBox));
    if (recent && purchase && factor && *purchase != 0.0) {
        // In this order and no other: the figures the user checks by hand come out the same.
        const double difference = *recent - *purchase;
        const double quotient = difference / *purchase;
        double figure = quotient * *factor;
        if (kind == FigureKind::Total)
            figure = figure + *factor;
        // Once a step leaves the finite numbers no later step comes back, so one test serves.
        if (std::isfinite(figure))
            return NumberText(figure);
    }
    dialogs_.MessageBox(
        QStringLiteral("You must fill out the entire Details section before you can use this function."),
        Buttons::Ok | Icon::Information, QStringLiteral("Error"));
    return std::nullopt;
}

void Editor::CalculateTotal()
{
    if (const std::optional<QString> figure = Figure(Box::Owned, FigureKind::Total))
        view_.SetTotalResult(*figure);
}

void Editor::CalculateProfit()
{
    if (const std::optional<QString> figure = Figure(Box::Owned, FigureKind::Profit))
        view_.SetProfitResult(*figure);
}

void Editor::MenuCalculateTotal()
{
    if (const std::optional<QString> figure = Figure(Box::Profit, FigureKind::Total)) {
        view_.SetTotalResult(*figure);
        view_.SetFieldText(Box::Total, *figure);
    }
}

void Editor::MenuCalculateProfit()
{
    if (const std::optional<QString> figure = Figure(Box::Profit, FigureKind::Profit))
        view_.SetProfitResult(*figure);
}

void Editor::CopyResults()
{
    view_.SetFieldText(Box::Total, view_.TotalResult());
    view_.SetFieldText(Box::Profit, view_.ProfitResult());
    view_.HideCopyPanel();
    SaveIfChanged();
}

void Editor::CopyTotalToDetails()
{
    view_.SetFieldText(Box::Owned, view_.TotalResult());
    SaveIfChanged();
}

}  // namespace tallimor
