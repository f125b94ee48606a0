import './ui/theme.css';
import { QuillpostApp } from './app/app_root.js';
import { registry } from './app/registry.js';
import { applyPairingLink } from './features/sender/pairing_link.js';

// A pairing link (/app/?to=<UID>) is read before the first build, so the first screen is already its own.
applyPairingLink(registry);
customElements.define('quillpost-app', QuillpostApp);

// The service worker keeps the page's shell, so the page opened without a network still shows the
// connection status instead of the browser's error page. Only the built form has one.
if (import.meta.env.PROD && 'serviceWorker' in navigator) {
  navigator.serviceWorker.register('/app/sw.js', { scope: '/app/' }).catch(() => {
    // Without it the form works the same while the network is up.
  });
}
