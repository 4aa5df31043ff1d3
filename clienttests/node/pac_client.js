// Drives Node's PAC stack for the client tests and prints what it did, one
// line per fact, so that the calling test can check every step.
//
//   node pac_client.js fetch PAC-URL TARGET-URL
//     Fetches TARGET-URL through PacProxyAgent, which loads the PAC file from
//     PAC-URL. Prints one line per proxy event, in the order they came:
//     "failed ENTRY CODE" for an entry that could not be used, "used ENTRY"
//     for the one that carried the request; then "status CODE" and
//     "body TEXT" (TEXT as a JSON string).
//   node pac_client.js resolve PAC-FILE TARGET-URL
//     Prints "result TEXT" (TEXT as a JSON string): what FindProxyForURL in
//     PAC-FILE returns for TARGET-URL, run by pac-resolver in QuickJS as
//     PacProxyAgent runs it.
//   node pac_client.js attempts PAC-URL TARGET-URL...
//     Asks for each TARGET-URL in turn through PacProxyAgent, under the PAC
//     file at PAC-URL, where every proxy and the target itself are meant to
//     fail. Prints "url TARGET-URL", then "failed ENTRY CODE WHERE" for each
//     entry tried (WHERE is the address and port of a failed connection, or
//     "-"), then "ended CODE" when the request failed or "status CODE".
//
// Exits with 1 and a message on standard error when anything goes wrong, and
// with 2 when it has not finished within its time bound.
'use strict';

const fs = require('fs');
const http = require('http');
const { PacProxyAgent } = require('pac-proxy-agent');
const { createPacResolver } = require('pac-resolver');
const { getQuickJS } = require('@tootallnate/quickjs-emscripten');

const BOUND_MILLISECONDS = 30000;

function fetchThroughAgent(pacUrl, targetUrl) {
  return new Promise((resolve, reject) => {
    const agent = new PacProxyAgent('pac+' + pacUrl);
    // IPv4 names only: the test servers listen on 127.0.0.1, and a DIRECT
    // connection to "localhost" must not try ::1 first.
    const request = http.get(targetUrl, { agent, family: 4 }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        console.log('status ' + response.statusCode);
        console.log('body ' + JSON.stringify(Buffer.concat(chunks).toString('utf8')));
        resolve();
      });
      response.on('error', reject);
    });
    request.on('proxy', ({ proxy, error }) => {
      console.log(error ? 'failed ' + proxy + ' ' + (error.code || error.message) : 'used ' + proxy);
    });
    request.on('error', reject);
  });
}

// The address and port that a failed connection went to, as "HOST:PORT"
// (an IPv6 address in brackets), or "-" when the error names none.
function failedAt(error) {
  if (!error || error.address === undefined || error.port === undefined) return '-';
  return (error.address.includes(':') ? '[' + error.address + ']' : error.address) + ':' + error.port;
}

// The error's code; an entry of no type the agent knows gives
// "UNKNOWN_TYPE", and any other error without a code "OTHER".
function errorCode(error) {
  if (error.code) return error.code;
  return /^Could not determine proxy type/.test(error.message) ? 'UNKNOWN_TYPE' : 'OTHER';
}

function attemptOne(agent, targetUrl) {
  return new Promise((resolve) => {
    console.log('url ' + targetUrl);
    const request = http.get(targetUrl, { agent, family: 4 }, (response) => {
      console.log('status ' + response.statusCode);
      response.resume();
      response.on('end', resolve);
      response.on('error', resolve);
    });
    request.on('proxy', ({ proxy, error }) => {
      if (!error) return console.log('used ' + proxy);
      console.log('failed ' + proxy + ' ' + errorCode(error) + ' ' + failedAt(error));
    });
    request.on('error', (error) => {
      console.log('ended ' + errorCode(error));
      resolve();
    });
  });
}

async function attemptEach(pacUrl, targetUrls) {
  const agent = new PacProxyAgent('pac+' + pacUrl);
  for (const targetUrl of targetUrls) await attemptOne(agent, targetUrl);
}

async function resolveFromFile(pacFile, targetUrl) {
  const script = fs.readFileSync(pacFile, 'utf8');
  const findProxyForUrl = createPacResolver(await getQuickJS(), script, { filename: pacFile });
  console.log('result ' + JSON.stringify(await findProxyForUrl(targetUrl)));
}

async function main(words) {
  const [command, source, targetUrl] = words;
  if (command === 'attempts' && words.length >= 3) return attemptEach(source, words.slice(2));
  if (words.length !== 3) throw new Error('usage: pac_client.js fetch|resolve|attempts PAC TARGET-URL');
  if (command === 'fetch') return fetchThroughAgent(source, targetUrl);
  if (command === 'resolve') return resolveFromFile(source, targetUrl);
  throw new Error('unknown command ' + command);
}

const bound = setTimeout(() => {
  console.error('pac_client.js: not finished within ' + BOUND_MILLISECONDS + ' ms');
  process.exit(2);
}, BOUND_MILLISECONDS);

main(process.argv.slice(2)).then(
  () => clearTimeout(bound),
  (error) => {
    console.error('pac_client.js: ' + (error.stack || error));
    process.exit(1);
  });
