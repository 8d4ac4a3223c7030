/*
 * Builds the HTML page shell by filling a mustache template with configuration values and the
 * session's login state. Each request reads, parses and renders the template anew, so no state is
 * shared between requests. A missing or invalid template throws, and the exception leaves the
 * handler.
 */
#include "web/page_shell.h"

#include <fstream>
#include <kainjow/mustache.hpp>
#include <sstream>
#include <stdexcept>

#include "config/app_config.h"

namespace ql::web {
namespace {

namespace mustache = kainjow::mustache;

// Read at every request, so an edited template shows without a restart.
std::string read_template(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("模板不存在: " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string render(const std::string& path, const mustache::data& variables) {
  mustache::mustache tmpl{read_template(path)};
  // The constructor reports a syntax error only through is_valid(); rendering can fail too, hence
  // the second check below.
  if (!tmpl.is_valid()) throw std::runtime_error("模板无效: " + tmpl.error_message());
  std::string html = tmpl.render(variables);
  if (!tmpl.is_valid()) throw std::runtime_error("模板渲染失败: " + tmpl.error_message());
  return html;
}

// The five variables of every page-shell rendering.
mustache::data page_shell_variables(const RequestContext& ctx) {
  const AppConfig& config = ctx.service.config;
  mustache::list formats;
  for (const std::string& format : config.image_formats) formats.emplace_back(format);
  mustache::data variables;
  variables.set("project_name", config.project_name);
  variables.set("auth_enabled", mustache::data{config.auth_enabled});
  variables.set("authed", mustache::data{ctx.session.authed()});
  variables.set("image_formats", formats);
  // Mustache data has no number type, so the size goes in as text.
  variables.set("page_size", std::to_string(config.page_size));
  return variables;
}

}  // namespace

Response index_page(RequestContext& ctx) {
  StringResponse res{http::status::ok, ctx.request.version()};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  // The page depends on the login state, so a stored copy could show the wrong one.
  res.set(http::field::cache_control, "no-store");
  res.body() = render(ctx.service.resource_dir + "/templates/index.html", page_shell_variables(ctx));
  // Content-Length is taken from the body, so this must follow the body's assignment.
  res.prepare_payload();
  return res;
}

Response search_page(RequestContext& ctx) { return index_page(ctx); }

}  // namespace ql::web
