/*
 * Builds the dashboard's HTML as strings from a filled-in view; nothing here looks up captures or
 * changes them. dashboard_body() puts the page together from small helpers for the list items, the
 * lifetime menus and the pager, and the two confirmation functions build the step before something
 * is deleted. One table of lifetimes serves both the menus and lifetime_choice(), which turns a
 * posted key back into seconds. The forms name their fields and buttons so that the posted values
 * alone say what was asked, and the class names they use are styled in dashboard_styles().
 */
#include "pages/dashboard_view.h"

#include <array>
#include <cstdio>

#include "http/http_util.h"
#include "pages/link_preview.h"

namespace zarn::server {
namespace {

// In seconds, the unit of LifetimeChoice, so "1y" comes to 365 × 86400 = 31536000.
constexpr std::int64_t day = 24 * 3600;
constexpr std::array<LifetimeChoice, 5> choices = {{
    {"never", "Never", 0},
    {"1d", "1 day", day},
    {"7d", "7 days", 7 * day},
    {"30d", "30 days", 30 * day},
    {"1y", "1 year", 365 * day},
}};

// Units are decimal and MB is the largest: 2345 gives "2 kB", 1500000 gives "1.5 MB" and
// 2500000000 gives "2500.0 MB".
std::string byte_size(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

// Marks the option whose seconds equal `selected`. When none does, no option is marked and the
// browser shows the first one, "Never".
std::string lifetime_select(std::string_view field, std::string_view id, std::int64_t selected) {
  std::string html = "<select id=\"" + std::string(id) + "\" name=\"" + std::string(field) + "\">";
  for (const LifetimeChoice& choice : choices) {
    html += "<option value=\"" + std::string(choice.key) + "\"";
    if (choice.seconds == selected) html += " selected";
    html += ">" + std::string(choice.label) + "</option>";
  }
  return html + "</select>";
}

std::string capture_picture(const std::string& public_url, const Capture& capture) {
  const ShareAddresses at = share_addresses(public_url, capture);
  // The small image comes first if there is one. Its width and height let the browser keep the
  // space free, so the list does not jump as lazy images load.
  if (capture.thumbnail_stored) {
    const PixelSize size = thumbnail_size(capture);
    return "<img loading=\"lazy\" src=\"" + html_escape(at.thumbnail) + "\" width=\"" + std::to_string(size.width) +
           "\" height=\"" + std::to_string(size.height) + "\" alt=\"\">";
  }
  // Without a thumbnail, a screenshot shows its full picture and a video its poster, both from the
  // same address. A video with neither gets the text box below.
  if (capture.kind == CaptureKind::Picture || capture.poster_stored) {
    return "<img loading=\"lazy\" src=\"" + html_escape(at.picture) + "\" alt=\"\">";
  }
  return "<span class=\"no-picture\">Video</span>";
}

std::string capture_item(const DashboardView& view, const Capture& capture) {
  const ShareAddresses at = share_addresses(view.public_url, capture);
  // Ties the label to its checkbox, so that a click on the capture's facts ticks it too; the id
  // keeps it distinct within the page.
  const std::string select_id = "c-" + capture.id;
  std::string html = "<li class=\"capture\"><a class=\"thumb\" href=\"" + html_escape(at.page) + "\">" +
                     capture_picture(view.public_url, capture) + "</a>";
  html += "<p class=\"facts\"><input type=\"checkbox\" name=\"capture\" value=\"" + capture.id + "\" id=\"" +
          select_id + "\"> <label for=\"" + select_id + "\">" +
          (capture.kind == CaptureKind::Video ? "Video" : "Screenshot") + ", " + std::to_string(capture.width) + " × " +
          std::to_string(capture.height) + ", " + byte_size(capture.bytes) + "</label><br><small><time>" +
          format_capture_time(capture.taken_at) + "</time>";
  // 0 means the capture does not expire. expires_at is in seconds while format_capture_time() is
  // given milliseconds, as with taken_at, hence the factor of 1000.
  if (capture.expires_at != 0) {
    html += "<br>Withdrawn " + format_capture_time(static_cast<std::uint64_t>(capture.expires_at) * 1000);
  }
  html += "</small></p>";
  // The address field has no name, so the browser leaves it out when the surrounding form is
  // posted.
  html += "<p class=\"link\"><a href=\"" + html_escape(at.page) + "\">Open</a> <label>Link <input type=\"text\" " +
          "readonly value=\"" + html_escape(at.page) + "\"></label></p></li>";
  return html;
}

// The list runs from newest to oldest, so a lower page number is "Newer". On page 1 that link is
// left out, on the last page "Older" is, and a single page has no pager at all.
std::string pager(const DashboardView& view) {
  if (view.pages <= 1) return {};
  std::string html = "<nav class=\"pager\" aria-label=\"Pages\">";
  if (view.page > 1) html += "<a href=\"/dashboard?page=" + std::to_string(view.page - 1) + "\">Newer</a> ";
  html += "<span>Page " + std::to_string(view.page) + " of " + std::to_string(view.pages) + "</span>";
  if (view.page < view.pages) html += " <a href=\"/dashboard?page=" + std::to_string(view.page + 1) + "\">Older</a>";
  return html + "</nav>";
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const LifetimeChoice> lifetime_choices() { return choices; }

// The key must match exactly. An unknown key gives nullopt rather than 0 seconds, because 0 is the
// valid choice "never".
std::optional<LifetimeChoice> lifetime_choice(std::string_view key) {
  for (const LifetimeChoice& choice : choices) {
    if (choice.key == key) return choice;
  }
  return std::nullopt;
}

// Turns a key into one of these fixed sentences, so the page shows no text taken from the address
// itself. An unknown key gives an empty view, and dashboard_body() then leaves the notice out.
std::string_view dashboard_notice(std::string_view key) {
  if (key == "withdrawn") return "The captures you chose were withdrawn. Their links no longer work.";
  if (key == "expiry") return "The expiry of the captures you chose was changed.";
  if (key == "settings") return "Saved. Captures you share from now on follow the new setting.";
  if (key == "none") return "Choose at least one capture first.";
  return {};
}

// The sections are separate forms side by side, since HTML forms cannot be nested, and each
// carries its own copy of the token. token_field is finished markup and goes in as it is; escaping
// it would show it as text.
std::string dashboard_body(const DashboardView& view) {
  std::string html = "<h1>Your captures</h1>";
  if (!view.notice.empty()) html += "<p class=\"notice\" role=\"status\">" + html_escape(view.notice) + "</p>";
  html += "<div class=\"account\"><p>Signed in as " + html_escape(view.email) +
          ".</p><form method=\"post\" action=\"/dashboard/sign-out\">" + view.token_field +
          "<button type=\"submit\">Sign out</button></form></div>";

  // The menu opens on the account's present setting, so saving without a change posts the same
  // value again.
  html += "<form class=\"settings\" method=\"post\" action=\"/dashboard/settings\">" + view.token_field +
          "<label for=\"lifetime\">Withdraw my captures after</label>" +
          lifetime_select("lifetime", "lifetime", view.lifetime) +
          " <button type=\"submit\">Save</button><p><small>Applies to captures shared from now "
          "on.</small></p></form>";

  if (view.captures.empty()) {
    html += "<p>No captures yet.</p>";
  } else {
    // This form encloses the whole list, so each ticked box posts its own "capture" value with
    // whichever button is pressed.
    html += "<form method=\"post\" action=\"/dashboard/captures\">" + view.token_field;
    html += "<p>" + std::to_string(view.total) + (view.total == 1 ? " capture" : " captures") + ", newest first.";
    html += " <a href=\"/dashboard/captures.zip\">Download all my captures</a>";
    html += "</p><ul class=\"captures\">";
    for (const Capture& capture : view.captures) html += capture_item(view, capture);
    // Only the pressed button's "action" is posted, which tells withdrawing from setting an
    // expiry. -1 matches no choice, because the ticked captures have no common expiry to show.
    html +=
        "</ul><fieldset class=\"actions\"><legend>The captures you chose</legend>"
        "<button type=\"submit\" name=\"action\" value=\"withdraw\">Withdraw…</button> "
        "<label for=\"expire-in\">or withdraw them after</label> " +
        lifetime_select("expire_in", "expire-in", -1) +
        " <button type=\"submit\" name=\"action\" value=\"expire\">Set expiry</button></fieldset></form>";
    html += pager(view);
  }

  // Shown with or without captures. This form posts no "confirm" field; the one from
  // delete_account_confirmation_body() goes to the same address and does.
  html += "<form class=\"danger\" method=\"post\" action=\"/dashboard/delete-account\">" + view.token_field +
          "<h2>Delete my account</h2><p>Withdraws every capture, deletes every file and signs out everywhere. "
          "You will be asked to confirm.</p><button type=\"submit\">Delete my account…</button></form>";
  return html;
}

// Posts to the same address as the list's form, with "confirm" added to tell the second step from
// the first. The chosen captures travel along as hidden fields, so the choice survives the extra
// page.
std::string withdraw_confirmation_body(const std::string& public_url, std::string_view token_field,
                                       const std::vector<Capture>& captures) {
  const std::string count = std::to_string(captures.size()) + (captures.size() == 1 ? " capture" : " captures");
  std::string html = "<form class=\"card wide\" method=\"post\" action=\"/dashboard/captures\"><h1>Withdraw " + count +
                     "?</h1><p>Their links stop working at once and their files are deleted. This cannot be "
                     "undone.</p><ul class=\"captures\">";
  for (const Capture& capture : captures) {
    html += "<li>" + capture_picture(public_url, capture) + "<br><small>" + format_capture_time(capture.taken_at) +
            "</small><input type=\"hidden\" name=\"capture\" value=\"" + capture.id + "\"></li>";
  }
  // The button repeats the count from the heading, such as "Withdraw 1 capture" or "Withdraw 3
  // captures". Cancel is a plain link and posts nothing.
  html += "</ul>" + std::string(token_field) +
          "<input type=\"hidden\" name=\"action\" value=\"withdraw\"><input type=\"hidden\" name=\"confirm\" "
          "value=\"yes\"><button type=\"submit\" class=\"destroy\">Withdraw " +
          count + "</button> <a href=\"/dashboard\">Cancel</a></form>";
  return html;
}

// The email is text and gets escaped, while token_field is markup and does not. The email and the
// count are only displayed; neither is posted back.
std::string delete_account_confirmation_body(std::string_view email, std::string_view token_field,
                                             std::int64_t capture_count) {
  return "<form class=\"card wide\" method=\"post\" action=\"/dashboard/delete-account\"><h1>Delete your "
         "account?</h1><p>The account " +
         html_escape(email) + " and its " + std::to_string(capture_count) +
         (capture_count == 1 ? " capture" : " captures") +
         " will be deleted: every link stops working, every file is deleted and every device is signed out. This "
         "cannot be undone.</p>" +
         std::string(token_field) +
         "<input type=\"hidden\" name=\"confirm\" value=\"yes\"><button type=\"submit\" class=\"destroy\">Delete "
         "my account</button> <a href=\"/dashboard\">Cancel</a></form>";
}

// One literal that brings its own style element, so the view stays valid for the whole run. The
// selectors repeat class names written in the functions above, and a name changed there has to
// change here too.
std::string_view dashboard_styles() {
  return "<style>"
         ".account{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:center}.account p{margin:0}"
         ".account button{margin-top:0}"
         "form.settings,form.danger,fieldset.actions{background:#fff;border:0;border-radius:6px;padding:1rem;"
         "margin:1rem 0;box-shadow:0 1px 3px rgba(0,0,0,.1)}"
         "select,input[type=text]{font-size:1rem;padding:.3rem;max-width:100%}"
         "ul.captures .facts,ul.captures .link{margin:.4rem 0}"
         "ul.captures .link input{width:100%;box-sizing:border-box;font-size:.8rem}"
         "ul.captures .thumb{display:block}"
         "ul.captures .facts label{display:inline;margin:0}"
         "ul.captures input[type=checkbox]{width:1.25rem;height:1.25rem;vertical-align:middle;margin:0 .3rem 0 0}"
         ".no-picture{display:flex;height:140px;align-items:center;justify-content:center;background:#ddd}"
         ".notice{background:#e6f4ea;color:#1e4620;padding:.6rem 1rem;border-radius:6px}"
         "form.card.wide{max-width:40rem}"
         "form.danger h2{font-size:1.1rem;margin-top:0}"
         "button.destroy,form.danger button{background:#b00020;color:#fff;border:1px solid #8a0019;"
         "border-radius:4px}"
         ".pager{display:flex;gap:1rem;justify-content:center;margin:1rem 0}"
         "a{color:#0b57d0}"
         "</style>";
}

}  // namespace zarn::server
