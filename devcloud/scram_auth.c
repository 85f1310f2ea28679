/*
 * scram_auth: the devcloud broker's SCRAM-SHA-256 enhanced authentication and
 * per-agent access control, as a mosquitto 2.0 plugin (plugin API v5).
 *
 * Purpose
 *   A print agent connects with the authentication method "SCRAM-SHA-256" and
 *   its Proxy ID as client identifier. This plugin admits it only if the Proxy
 *   ID is bound (a line "<proxy-id> <client-key> bound" in the bindings file,
 *   written by the mini-program stand-in and re-read at every attempt) and the
 *   agent proves that it knows the password derived from its registration code.
 *   Unknown, removed or wrongly proven identities are refused with reason 135.
 *   The crypto runs on OpenSSL, so it checks the agent's own primitives
 *   independently. The agent's flavour of SCRAM differs from RFC 5802 in two
 *   places, and this plugin follows the agent:
 *     - the salted password is used as its 64-character lower-case hex text,
 *       and that text is the HMAC key for "Client Key" and "Server Key";
 *     - the auth message joins client-first-bare, server-first and
 *       client-final-without-proof with nothing between them.
 *   The password itself is md5hex(client key + signature), where the
 *   signature is md5hex(registration key + proxy id + client key).
 *
 *   After a successful exchange the CONNECT user name (never verified by the
 *   broker) is replaced by the Proxy ID, and the ACL check keeps the agent to
 *   publishing under velkarin/server_agent/<own id>/ and subscribing and
 *   receiving under velkarin/pc_proxy/<own id>/, also while it is away and the
 *   broker queues commands for its session. Clients that did not
 *   authenticate through this plugin (the service, via password_file and
 *   acl_file) are deferred to the broker's own checks.
 *
 *   Test faults, one line "<proxy-id> <fault>" in the faults file:
 *     bad-nonce     the server nonce does not start with the client's nonce
 *     bad-verifier  the server-final "v=" carries a wrong server signature
 *
 * Build
 *   make -C devcloud            (or by hand:)
 *   cc -std=c11 -O2 -Wall -Wextra -fPIC -shared scram_auth.c -o scram_auth.so -lcrypto
 *
 * Config
 *   plugin /path/to/scram_auth.so
 *   plugin_opt_bindings /path/to/state/bindings
 *   plugin_opt_faults /path/to/state/faults
 *   plugin_opt_registration_key rK4v9PzQ2mLx7Tw1
 *   plugin_opt_iterations 4096
 *   The broker drops to its own user before any client connects, so both
 *   files and the folders above them must be readable by that user.
 */

#include <ctype.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>

#define SCRAM_METHOD "SCRAM-SHA-256"
#define SCRAM_SALT_LEN 16
#define SCRAM_NONCE_EXTRA 24
#define SCRAM_MAX_ID 128

enum scram__fault { FAULT_NONE, FAULT_BAD_NONCE, FAULT_BAD_VERIFIER };

/* One exchange in progress, or one authenticated agent. Kept from START to
 * DISCONNECT because CONTINUE and ACL_CHECK only know the client pointer. */
struct scram__session {
	struct scram__session *next;
	const struct mosquitto *client;
	char *client_id;
	char proxy_id[SCRAM_MAX_ID + 1];
	char *auth_prefix;   /* client-first-bare + server-first */
	char *server_nonce;
	char salted_hex[2 * SHA256_DIGEST_LENGTH + 1];
	enum scram__fault fault;
	bool authenticated;
};

struct scram__config {
	char *bindings_path;
	char *faults_path;
	char *registration_key;
	int iterations;
	struct scram__session *sessions;
};

static mosquitto_plugin_id_t *plugin_id;
static struct scram__config config;

/* ---------------------------------------------------------------- helpers */

static void scram__hex(const unsigned char *in, size_t len, char *out)
{
	static const char digits[] = "0123456789abcdef";
	for(size_t i = 0; i < len; i++){
		out[2 * i] = digits[in[i] >> 4];
		out[2 * i + 1] = digits[in[i] & 0x0f];
	}
	out[2 * len] = '\0';
}

/* md5hex of the concatenation of up to three texts; out holds 33 bytes. */
static void scram__md5hex3(const char *a, const char *b, const char *c, char *out)
{
	unsigned char digest[MD5_DIGEST_LENGTH];
	unsigned int len = 0;
	EVP_MD_CTX *ctx = EVP_MD_CTX_new();
	EVP_DigestInit_ex(ctx, EVP_md5(), NULL);
	EVP_DigestUpdate(ctx, a, strlen(a));
	EVP_DigestUpdate(ctx, b, strlen(b));
	EVP_DigestUpdate(ctx, c, strlen(c));
	EVP_DigestFinal_ex(ctx, digest, &len);
	EVP_MD_CTX_free(ctx);
	scram__hex(digest, MD5_DIGEST_LENGTH, out);
}

static void scram__hmac(const void *key, size_t key_len, const void *msg, size_t msg_len,
		unsigned char out[SHA256_DIGEST_LENGTH])
{
	unsigned int len = SHA256_DIGEST_LENGTH;
	HMAC(EVP_sha256(), key, (int)key_len, msg, msg_len, out, &len);
}

/* Standard Base64 with padding; the caller frees with mosquitto_free. */
static char *scram__b64encode(const unsigned char *in, size_t len)
{
	char *out = mosquitto_malloc(4 * ((len + 2) / 3) + 1);
	if(out) EVP_EncodeBlock((unsigned char *)out, in, (int)len);
	return out;
}

/* Returns the decoded length, or -1 when the text is not clean Base64 or
 * would not fit into cap bytes. */
static int scram__b64decode(const char *in, size_t len, unsigned char *out, size_t cap)
{
	unsigned char buf[3 * 64];
	if(len == 0 || len % 4 != 0 || 3 * (len / 4) > sizeof(buf)) return -1;
	for(size_t i = 0; i < len; i++){
		char ch = in[i];
		if(!(isalnum((unsigned char)ch) || ch == '+' || ch == '/' || ch == '=')) return -1;
	}
	int n = EVP_DecodeBlock(buf, (const unsigned char *)in, (int)len);
	if(n < 0) return -1;
	if(in[len - 1] == '=') n--;
	if(in[len - 2] == '=') n--;
	if(n < 0 || (size_t)n > cap) return -1;
	memcpy(out, buf, (size_t)n);
	return n;
}

/* Random text over letters and digits: never a "," or "=" that would break
 * the attribute list. */
static bool scram__random_text(char *out, size_t len)
{
	static const char alphabet[] =
		"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	unsigned char raw[64];
	if(len > sizeof(raw) || RAND_bytes(raw, (int)len) != 1) return false;
	for(size_t i = 0; i < len; i++) out[i] = alphabet[raw[i] % 62];
	out[len] = '\0';
	return true;
}

static char *scram__concat(const char *a, const char *b)
{
	size_t la = strlen(a), lb = strlen(b);
	char *out = mosquitto_malloc(la + lb + 1);
	if(!out) return NULL;
	memcpy(out, a, la);
	memcpy(out + la, b, lb + 1);
	return out;
}

/* ------------------------------------------------------------ state files */

/* Finds the bound client key of proxy_id; false when the identity is
 * unknown, removed, or the file cannot be read. */
static bool scram__lookup_binding(const char *proxy_id, char *client_key, size_t cap)
{
	FILE *fp = fopen(config.bindings_path, "r");
	if(!fp){
		mosquitto_log_printf(MOSQ_LOG_WARNING, "scram_auth: cannot read bindings file %s",
				config.bindings_path);
		return false;
	}
	char line[512], id[256], key[256], state[64];
	bool found = false;
	while(fgets(line, sizeof(line), fp)){
		if(sscanf(line, "%255s %255s %63s", id, key, state) != 3) continue;
		if(strcmp(id, proxy_id) != 0) continue;
		/* A later line for the same id replaces an earlier one. */
		found = !strcmp(state, "bound") && strlen(key) < cap;
		if(found) strcpy(client_key, key);
	}
	fclose(fp);
	return found;
}

static enum scram__fault scram__lookup_fault(const char *proxy_id)
{
	FILE *fp = fopen(config.faults_path, "r");
	if(!fp) return FAULT_NONE;
	char line[512], id[256], name[64];
	enum scram__fault fault = FAULT_NONE;
	while(fgets(line, sizeof(line), fp)){
		if(sscanf(line, "%255s %63s", id, name) != 2 || strcmp(id, proxy_id) != 0) continue;
		if(!strcmp(name, "bad-nonce")) fault = FAULT_BAD_NONCE;
		else if(!strcmp(name, "bad-verifier")) fault = FAULT_BAD_VERIFIER;
		else fault = FAULT_NONE;
	}
	fclose(fp);
	return fault;
}

/* --------------------------------------------------------------- sessions */

static void scram__session_free(struct scram__session *s)
{
	if(!s) return;
	OPENSSL_cleanse(s->salted_hex, sizeof(s->salted_hex));
	mosquitto_free(s->client_id);
	mosquitto_free(s->auth_prefix);
	mosquitto_free(s->server_nonce);
	mosquitto_free(s);
}

static struct scram__session *scram__session_find(const struct mosquitto *client)
{
	for(struct scram__session *s = config.sessions; s; s = s->next){
		if(s->client == client) return s;
	}
	return NULL;
}

static void scram__session_remove(const struct mosquitto *client)
{
	struct scram__session **link = &config.sessions;
	while(*link){
		if((*link)->client == client){
			struct scram__session *dead = *link;
			*link = dead->next;
			mosquitto_log_printf(MOSQ_LOG_DEBUG, "scram_auth: dropped the session of %s", dead->proxy_id);
			scram__session_free(dead);
		}else{
			link = &(*link)->next;
		}
	}
}

/* -------------------------------------------------------------- the steps */

/* Parses "n,,n=<id>,r=<nonce>" strictly: no channel binding, no
 * authorisation identity, no extensions. */
static bool scram__parse_client_first(const char *data, size_t len,
		char *proxy_id, char *nonce, size_t cap)
{
	char buf[512];
	if(len < 3 || len >= sizeof(buf) || memchr(data, '\0', len)) return false;
	memcpy(buf, data, len);
	buf[len] = '\0';
	if(strncmp(buf, "n,,n=", 5) != 0) return false;
	char *id = buf + 5;
	char *comma = strchr(id, ',');
	if(!comma || strncmp(comma, ",r=", 3) != 0) return false;
	*comma = '\0';
	char *cnonce = comma + 3;
	if(!*id || !*cnonce || strchr(cnonce, ',') || strlen(id) >= cap || strlen(cnonce) >= cap) return false;
	strcpy(proxy_id, id);
	strcpy(nonce, cnonce);
	return true;
}

static int scram__start(struct mosquitto_evt_extended_auth *ed)
{
	char proxy_id[SCRAM_MAX_ID + 1], cnonce[SCRAM_MAX_ID + 1], client_key[SCRAM_MAX_ID + 1];
	char signature[33], password[33];
	const char *client_id = mosquitto_client_id(ed->client);
	const char *address = mosquitto_client_address(ed->client);
	struct scram__session *s = NULL;
	char *server_first = NULL;

	scram__session_remove(ed->client);
	if(!ed->data_in || !scram__parse_client_first(ed->data_in, ed->data_in_len,
				proxy_id, cnonce, sizeof(proxy_id))){
		mosquitto_log_printf(MOSQ_LOG_NOTICE, "scram_auth: refused %s: malformed client-first message", address);
		return MOSQ_ERR_AUTH;
	}
	if(!client_id || strcmp(client_id, proxy_id) != 0){
		mosquitto_log_printf(MOSQ_LOG_NOTICE, "scram_auth: refused %s: client id %s differs from SCRAM user %s",
				address, client_id ? client_id : "(none)", proxy_id);
		return MOSQ_ERR_AUTH;
	}
	if(!scram__lookup_binding(proxy_id, client_key, sizeof(client_key))){
		mosquitto_log_printf(MOSQ_LOG_NOTICE, "scram_auth: refused %s: identity %s is not bound", address, proxy_id);
		return MOSQ_ERR_AUTH;
	}

	s = mosquitto_calloc(1, sizeof(*s));
	if(!s) goto nomem;
	s->client = ed->client;
	s->client_id = mosquitto_strdup(client_id);
	strcpy(s->proxy_id, proxy_id);
	s->fault = scram__lookup_fault(proxy_id);

	scram__md5hex3(config.registration_key, proxy_id, client_key, signature);
	scram__md5hex3(client_key, signature, "", password);
	OPENSSL_cleanse(client_key, sizeof(client_key));

	unsigned char salt[SCRAM_SALT_LEN], salted[SHA256_DIGEST_LENGTH];
	if(RAND_bytes(salt, sizeof(salt)) != 1) goto nomem;
	if(PKCS5_PBKDF2_HMAC(password, (int)strlen(password), salt, sizeof(salt), config.iterations,
				EVP_sha256(), sizeof(salted), salted) != 1) goto nomem;
	OPENSSL_cleanse(password, sizeof(password));
	scram__hex(salted, sizeof(salted), s->salted_hex);
	OPENSSL_cleanse(salted, sizeof(salted));

	char extra[SCRAM_NONCE_EXTRA + 1], other[SCRAM_MAX_ID + 1];
	if(!scram__random_text(extra, SCRAM_NONCE_EXTRA)) goto nomem;
	if(s->fault == FAULT_BAD_NONCE){
		/* A nonce of the same length that does not begin with the client's. */
		size_t n = strlen(cnonce);
		if(!scram__random_text(other, n < 64 ? n : 64)) goto nomem;
		if(other[0] == cnonce[0]) other[0] = (other[0] == 'Z') ? 'Y' : 'Z';
		s->server_nonce = scram__concat(other, extra);
	}else{
		s->server_nonce = scram__concat(cnonce, extra);
	}
	char *salt_b64 = scram__b64encode(salt, sizeof(salt));
	if(!s->server_nonce || !salt_b64){
		mosquitto_free(salt_b64);
		goto nomem;
	}
	size_t sf_len = strlen(s->server_nonce) + strlen(salt_b64) + 32;
	server_first = mosquitto_malloc(sf_len);
	if(!server_first){
		mosquitto_free(salt_b64);
		goto nomem;
	}
	snprintf(server_first, sf_len, "r=%s,s=%s,i=%d", s->server_nonce, salt_b64, config.iterations);
	mosquitto_free(salt_b64);

	/* client-first-bare starts after the "n,," header. */
	char bare[512];
	snprintf(bare, sizeof(bare), "n=%s,r=%s", proxy_id, cnonce);
	s->auth_prefix = scram__concat(bare, server_first);
	if(!s->auth_prefix) goto nomem;

	ed->data_out = server_first;
	ed->data_out_len = (uint16_t)strlen(server_first);
	s->next = config.sessions;
	config.sessions = s;
	mosquitto_log_printf(MOSQ_LOG_INFO, "scram_auth: challenge sent to %s (%s)%s", proxy_id, address,
			s->fault == FAULT_BAD_NONCE ? " with a foreign nonce (fault)" : "");
	return MOSQ_ERR_AUTH_CONTINUE;

nomem:
	mosquitto_log_printf(MOSQ_LOG_ERR, "scram_auth: cannot build the challenge for %s: out of memory or randomness", proxy_id);
	mosquitto_free(server_first);
	scram__session_free(s);
	OPENSSL_cleanse(password, sizeof(password));
	return MOSQ_ERR_AUTH;
}

static int scram__continue(struct mosquitto_evt_extended_auth *ed)
{
	struct scram__session *s = scram__session_find(ed->client);
	char *auth_message = NULL, *verifier = NULL, *data_out = NULL;
	char final_msg[512];
	const char *why = "malformed client-final message";

	if(!s || s->authenticated){
		mosquitto_log_printf(MOSQ_LOG_NOTICE, "scram_auth: refused %s: AUTH without a challenge",
				mosquitto_client_address(ed->client));
		return MOSQ_ERR_AUTH;
	}
	if(!ed->data_in || ed->data_in_len >= sizeof(final_msg) || memchr(ed->data_in, '\0', ed->data_in_len)){
		goto refuse;
	}
	memcpy(final_msg, ed->data_in, ed->data_in_len);
	final_msg[ed->data_in_len] = '\0';

	char *proof_at = strstr(final_msg, ",p=");
	if(!proof_at) goto refuse;
	*proof_at = '\0';
	const char *proof_b64 = proof_at + 3;
	char expected[512];
	snprintf(expected, sizeof(expected), "c=biws,r=%s", s->server_nonce);
	if(strcmp(final_msg, expected) != 0){
		why = "channel binding or nonce in client-final message do not match";
		goto refuse;
	}
	unsigned char proof[SHA256_DIGEST_LENGTH];
	if(scram__b64decode(proof_b64, strlen(proof_b64), proof, sizeof(proof)) != (int)sizeof(proof)){
		why = "client proof is not 32 bytes of Base64";
		goto refuse;
	}

	auth_message = scram__concat(s->auth_prefix, final_msg);
	if(!auth_message){
		why = "out of memory";
		goto refuse;
	}
	size_t am_len = strlen(auth_message);
	unsigned char client_key[SHA256_DIGEST_LENGTH], stored_key[SHA256_DIGEST_LENGTH];
	unsigned char client_sig[SHA256_DIGEST_LENGTH], recovered[SHA256_DIGEST_LENGTH];
	unsigned char recovered_stored[SHA256_DIGEST_LENGTH];
	scram__hmac(s->salted_hex, strlen(s->salted_hex), "Client Key", 10, client_key);
	SHA256(client_key, sizeof(client_key), stored_key);
	scram__hmac(stored_key, sizeof(stored_key), auth_message, am_len, client_sig);
	for(size_t i = 0; i < sizeof(recovered); i++) recovered[i] = proof[i] ^ client_sig[i];
	SHA256(recovered, sizeof(recovered), recovered_stored);
	bool good = CRYPTO_memcmp(recovered_stored, stored_key, sizeof(stored_key)) == 0;
	OPENSSL_cleanse(client_key, sizeof(client_key));
	OPENSSL_cleanse(recovered, sizeof(recovered));
	if(!good){
		why = "client proof is wrong";
		goto refuse;
	}

	unsigned char server_key[SHA256_DIGEST_LENGTH], server_sig[SHA256_DIGEST_LENGTH];
	scram__hmac(s->salted_hex, strlen(s->salted_hex), "Server Key", 10, server_key);
	scram__hmac(server_key, sizeof(server_key), auth_message, am_len, server_sig);
	if(s->fault == FAULT_BAD_VERIFIER) server_sig[0] ^= 0x5a;
	verifier = scram__b64encode(server_sig, sizeof(server_sig));
	data_out = verifier ? scram__concat("v=", verifier) : NULL;
	if(!data_out){
		why = "out of memory";
		goto refuse;
	}
	if(mosquitto_set_username(ed->client, s->proxy_id) != MOSQ_ERR_SUCCESS){
		why = "cannot set the user name";
		goto refuse;
	}

	ed->data_out = data_out;
	ed->data_out_len = (uint16_t)strlen(data_out);
	s->authenticated = true;
	OPENSSL_cleanse(s->salted_hex, sizeof(s->salted_hex));
	mosquitto_free(s->auth_prefix);
	s->auth_prefix = NULL;
	mosquitto_free(auth_message);
	mosquitto_free(verifier);
	mosquitto_log_printf(MOSQ_LOG_NOTICE, "scram_auth: %s authenticated%s", s->proxy_id,
			s->fault == FAULT_BAD_VERIFIER ? " (answered with a wrong server signature: fault)" : "");
	return MOSQ_ERR_SUCCESS;

refuse:
	mosquitto_log_printf(MOSQ_LOG_NOTICE, "scram_auth: refused %s: %s", s->proxy_id, why);
	mosquitto_free(auth_message);
	mosquitto_free(verifier);
	mosquitto_free(data_out);
	scram__session_remove(ed->client);
	return MOSQ_ERR_AUTH;
}

/* ---------------------------------------------------------------- events */

static int scram__on_auth_start(int event, void *event_data, void *userdata)
{
	(void)event;
	(void)userdata;
	struct mosquitto_evt_extended_auth *ed = event_data;
	if(!ed->auth_method || strcmp(ed->auth_method, SCRAM_METHOD) != 0) return MOSQ_ERR_PLUGIN_DEFER;
	return scram__start(ed);
}

static int scram__on_auth_continue(int event, void *event_data, void *userdata)
{
	(void)event;
	(void)userdata;
	/* The broker passes no method here; the session found by client tells
	 * whether this exchange is ours. */
	struct mosquitto_evt_extended_auth *ed = event_data;
	if(!scram__session_find(ed->client)) return MOSQ_ERR_PLUGIN_DEFER;
	return scram__continue(ed);
}

static bool scram__has_prefix(const char *text, const char *a, const char *b)
{
	size_t la = strlen(a), lb = strlen(b);
	return !strncmp(text, a, la) && !strncmp(text + la, b, lb) && text[la + lb] == '/';
}

/* A lower-case GUID text, as every Proxy ID is. */
static bool scram__is_proxy_id(const char *text)
{
	for(int i = 0; i < 36; i++){
		const char c = text[i];
		const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
		if(dash ? c != '-' : !(isdigit((unsigned char)c) || (c >= 'a' && c <= 'f'))) return false;
	}
	return text[36] == '\0';
}

/* The Proxy ID of an agent whose session the broker keeps while it is away (or brought back
 * from its store after a restart): no exchange of this plugin knows it any more, but its user
 * name is the Proxy ID this plugin set after its last exchange, which no password-file client
 * can have. Messages are queued for it under the same rules as while it is connected. NULL for
 * any other client. */
static const char *scram__absent_agent(const struct mosquitto *client)
{
	const char *client_id = mosquitto_client_id(client);
	const char *username = mosquitto_client_username(client);
	if(!client_id || !username || strcmp(client_id, username) != 0) return NULL;
	return scram__is_proxy_id(client_id) ? client_id : NULL;
}

static int scram__on_acl_check(int event, void *event_data, void *userdata)
{
	(void)event;
	(void)userdata;
	struct mosquitto_evt_acl_check *ed = event_data;
	struct scram__session *s = scram__session_find(ed->client);
	const char *client_id = mosquitto_client_id(ed->client);
	const char *proxy_id = NULL;
	if(s && s->authenticated && client_id && strcmp(client_id, s->client_id) == 0){
		proxy_id = s->proxy_id;
	}else if(!s){
		proxy_id = scram__absent_agent(ed->client);
	}
	if(!proxy_id){
		return MOSQ_ERR_PLUGIN_DEFER;
	}

	bool allowed = false;
	switch(ed->access){
		case MOSQ_ACL_WRITE:
			allowed = scram__has_prefix(ed->topic, "velkarin/server_agent/", proxy_id);
			break;
		case MOSQ_ACL_READ:
		case MOSQ_ACL_SUBSCRIBE:
		case MOSQ_ACL_UNSUBSCRIBE:
			allowed = scram__has_prefix(ed->topic, "velkarin/pc_proxy/", proxy_id);
			break;
		default:
			break;
	}
	if(!allowed){
		mosquitto_log_printf(MOSQ_LOG_NOTICE, "scram_auth: denied %s access %d to %s",
				proxy_id, ed->access, ed->topic);
		return MOSQ_ERR_ACL_DENIED;
	}
	return MOSQ_ERR_SUCCESS;
}

static int scram__on_disconnect(int event, void *event_data, void *userdata)
{
	(void)event;
	(void)userdata;
	struct mosquitto_evt_disconnect *ed = event_data;
	scram__session_remove(ed->client);
	return MOSQ_ERR_SUCCESS;
}

/* ------------------------------------------------------------- plugin API */

int mosquitto_plugin_version(int supported_version_count, const int *supported_versions)
{
	for(int i = 0; i < supported_version_count; i++){
		if(supported_versions[i] == 5) return 5;
	}
	return -1;
}

int mosquitto_plugin_init(mosquitto_plugin_id_t *identifier, void **userdata,
		struct mosquitto_opt *options, int option_count)
{
	(void)userdata;
	memset(&config, 0, sizeof(config));
	config.iterations = 4096;
	for(int i = 0; i < option_count; i++){
		if(!strcmp(options[i].key, "bindings")) config.bindings_path = mosquitto_strdup(options[i].value);
		else if(!strcmp(options[i].key, "faults")) config.faults_path = mosquitto_strdup(options[i].value);
		else if(!strcmp(options[i].key, "registration_key")) config.registration_key = mosquitto_strdup(options[i].value);
		else if(!strcmp(options[i].key, "iterations")) config.iterations = atoi(options[i].value);
	}
	if(!config.bindings_path || !config.faults_path || !config.registration_key || !*config.registration_key){
		mosquitto_log_printf(MOSQ_LOG_ERR, "scram_auth: plugin_opt_bindings, plugin_opt_faults and "
				"plugin_opt_registration_key are required");
		return MOSQ_ERR_INVAL;
	}
	if(config.iterations < 1){
		mosquitto_log_printf(MOSQ_LOG_ERR, "scram_auth: plugin_opt_iterations must be a positive number");
		return MOSQ_ERR_INVAL;
	}

	plugin_id = identifier;
	int rc = mosquitto_callback_register(plugin_id, MOSQ_EVT_EXT_AUTH_START, scram__on_auth_start, NULL, NULL);
	if(!rc) rc = mosquitto_callback_register(plugin_id, MOSQ_EVT_EXT_AUTH_CONTINUE, scram__on_auth_continue, NULL, NULL);
	if(!rc) rc = mosquitto_callback_register(plugin_id, MOSQ_EVT_ACL_CHECK, scram__on_acl_check, NULL, NULL);
	if(!rc) rc = mosquitto_callback_register(plugin_id, MOSQ_EVT_DISCONNECT, scram__on_disconnect, NULL, NULL);
	if(rc){
		mosquitto_log_printf(MOSQ_LOG_ERR, "scram_auth: cannot register callbacks (error %d)", rc);
		return rc;
	}
	mosquitto_log_printf(MOSQ_LOG_INFO, "scram_auth: bindings %s, %d iterations", config.bindings_path, config.iterations);
	return MOSQ_ERR_SUCCESS;
}

int mosquitto_plugin_cleanup(void *userdata, struct mosquitto_opt *options, int option_count)
{
	(void)userdata;
	(void)options;
	(void)option_count;
	if(plugin_id){
		mosquitto_callback_unregister(plugin_id, MOSQ_EVT_EXT_AUTH_START, scram__on_auth_start, NULL);
		mosquitto_callback_unregister(plugin_id, MOSQ_EVT_EXT_AUTH_CONTINUE, scram__on_auth_continue, NULL);
		mosquitto_callback_unregister(plugin_id, MOSQ_EVT_ACL_CHECK, scram__on_acl_check, NULL);
		mosquitto_callback_unregister(plugin_id, MOSQ_EVT_DISCONNECT, scram__on_disconnect, NULL);
	}
	while(config.sessions){
		struct scram__session *next = config.sessions->next;
		scram__session_free(config.sessions);
		config.sessions = next;
	}
	if(config.registration_key) OPENSSL_cleanse(config.registration_key, strlen(config.registration_key));
	mosquitto_free(config.bindings_path);
	mosquitto_free(config.faults_path);
	mosquitto_free(config.registration_key);
	memset(&config, 0, sizeof(config));
	return MOSQ_ERR_SUCCESS;
}
